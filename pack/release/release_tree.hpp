// The files of a release directory, as the archive will carry them, and the archive of them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/elf/interpreter.hpp"
#include "pack/elf/needed_libraries.hpp"
#include "pack/pack_error.hpp"
#include "pack/release/tree_file.hpp"

namespace mendro::pack {

struct ReleaseTree {
  std::vector<TreeFile> files;         // sorted by path, byte order
  std::vector<std::string> empty_dirs; // cannot be carried; reported as warnings
};

// Fails on anything the archive cannot carry: links, devices, sockets, fifos, unsafe paths.
PackResult<ReleaseTree> walk_release_tree(const std::string& release_dir);

// The tree as archive bytes in archive_order, each file passed through the interpreter rule; the
// files it does not refuse are noted for the library check.
PackResult<std::string> build_archive(const ReleaseTree& tree, InterpreterRule& rule, LibraryCheck& libraries);

// The paths the tree's archive carries.
ReleaseFileSet release_file_set(const ReleaseTree& tree);

// Fails on the first file of those every release must hold that TREE lacks.
PackResult<> check_required_files(const std::string& release_dir, const ReleaseTree& tree, std::string_view app_version,
                                  std::string_view erts_version);

} // namespace mendro::pack
