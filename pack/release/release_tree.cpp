#include "pack/release/release_tree.hpp"

#include <algorithm>

#include "core/path_status.hpp"
#include "core/try.hpp"
#include "format/archive.hpp"
#include "format/release_files.hpp"
#include "pack/file_io.hpp"
#include "pack/release/archive_order.hpp"

namespace mendro::pack {

namespace {

const char* kind_of(FileKind kind) {
  switch (kind) {
    case FileKind::CharDevice: return "a character device";
    case FileKind::BlockDevice: return "a block device";
    case FileKind::Fifo: return "a fifo";
    case FileKind::Socket: return "a socket";
    default: return "a special file";
  }
}

struct Walker {
  std::string root;
  ReleaseTree tree;

  std::string source_of(const std::string& relative) const { return relative.empty() ? root : root + "/" + relative; }

  PackResult<> walk(const std::string& relative) {
    const std::string dir_path = source_of(relative);
    // The launcher's lister; the system's text for its failure says more than the error's name.
    auto names = list_directory(dir_path);
    if (!names) return file_fail(dir_path, "cannot read directory", names.error());
    if (names->empty() && !relative.empty()) tree.empty_dirs.push_back(dir_path);

    for (const auto& name : *names) {
      const std::string child = relative.empty() ? name : relative + "/" + name;
      const std::string source = source_of(child);
      const auto status = path_status(source, Links::Stay);
      if (!status) return file_fail(source, "cannot stat", status.error());
      if (status->kind == FileKind::Directory) {
        MENDRO_TRYV(walk(child));
      } else if (status->kind == FileKind::Regular) {
        if (!is_safe_archive_path(child)) return file_fail(source, "the archive cannot carry this path");
        tree.files.push_back({child, source, status->mode, status->size});
      } else if (status->kind == FileKind::Link) {
        // Not followed: a link may lead out of the release, or to a file the tree carries twice.
        return file_fail(source,
                         "is a symbolic link; the archive carries regular files only: put a copy of the file it "
                         "names in its place (cp -L), or copy the whole release with its links followed (cp -rL)");
      } else {
        return file_fail(source,
                         std::string("is ") + kind_of(status->kind) + "; the archive carries regular files only");
      }
    }
    return {};
  }
};

} // namespace

PackResult<ReleaseTree> walk_release_tree(const std::string& release_dir) {
  std::string root = release_dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const auto status = path_status(root);
  if (!status) return file_fail(release_dir, "cannot use the release directory", status.error());
  if (status->kind != FileKind::Directory) return file_fail(release_dir, "the release is not a directory");

  Walker walker{.root = root, .tree = {}};
  MENDRO_TRYV(walker.walk(""));
  // Byte order, whatever order the file system lists names in, so that packs are reproducible.
  std::ranges::sort(walker.tree.files, {}, &TreeFile::path);
  std::ranges::sort(walker.tree.empty_dirs);
  return std::move(walker.tree);
}

PackResult<std::string> build_archive(const ReleaseTree& tree, InterpreterRule& rule, LibraryCheck& libraries) {
  // Read in path order, so that refusals and library problems are named in that order.
  std::vector<std::string> contents;
  // All contents are held in memory together, because archive_order needs every one of them before
  // the first file is added.
  contents.reserve(tree.files.size());
  for (const auto& file : tree.files) {
    auto content = MENDRO_TRY(read_file(file.source));
    // The count before apply() shows whether this file was refused: if it goes from 2 to 3, the
    // library note is skipped.
    const std::size_t refused = rule.refused().size();
    auto carried = MENDRO_TRY(rule.apply(file.source, std::move(content)));
    // A file refused already is named once, for the reason that refused it.
    if (rule.refused().size() == refused) libraries.note(file.path, file.source, carried);
    contents.push_back(std::move(carried));
  }
  ArchiveWriter writer;
  // Each index serves both lists, so contents must hold exactly one entry per file, in the order
  // of tree.files.
  for (std::size_t i : archive_order(tree.files, contents))
    writer.add(tree.files[i].path, contents[i], tree.files[i].mode);
  return std::move(writer).finish();
}

ReleaseFileSet release_file_set(const ReleaseTree& tree) {
  std::vector<std::string> paths;
  for (const auto& file : tree.files) paths.push_back(file.path);
  return ReleaseFileSet(std::move(paths));
}

PackResult<> check_required_files(const std::string& release_dir, const ReleaseTree& tree, std::string_view app_version,
                                  std::string_view erts_version) {
  for (const auto& path : release_files::required(app_version, erts_version)) {
    if (!std::ranges::binary_search(tree.files, path, {}, &TreeFile::path))
      return file_fail(release_dir + "/" + path, "missing from the release; the launcher needs it");
  }
  return {};
}

} // namespace mendro::pack
