#include "pack/release/archive_build.hpp"

#include "pack/file_io.hpp"
#include "format/archive.hpp"

namespace mendro::pack {

PackResult<std::string> build_archive(const ReleaseTree& tree, InterpreterRule& rule) {
  ArchiveWriter writer;
  for (const auto& file : tree.files) {
    auto content = read_file(file.source);
    if (!content) return std::unexpected(content.error());
    auto carried = rule.apply(file.source, std::move(*content));
    if (!carried) return std::unexpected(carried.error());
    writer.add(file.path, *carried, file.mode);
  }
  return std::move(writer).finish();
}

} // namespace mendro::pack
