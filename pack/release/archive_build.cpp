/*
 * Reads the tree's files in order, passes the bytes of each through the rule and appends the
 * result to the archive; the first failure ends the build.
 */
#include "pack/release/archive_build.hpp"

#include "core/try.hpp"
#include "format/archive.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

PackResult<std::string> build_archive(const ReleaseTree& tree, InterpreterRule& rule) {
  ArchiveWriter writer;
  for (const auto& file : tree.files) {
    auto content = MENDRO_TRY(read_file(file.source));
    auto carried = MENDRO_TRY(rule.apply(file.source, std::move(content)));
    writer.add(file.path, carried, file.mode);
  }
  return std::move(writer).finish();
}

} // namespace mendro::pack
