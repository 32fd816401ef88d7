/*
 * Builds the five paths a launcher needs from the release's versions and stops at the first one
 * the walked tree lacks.
 */
#include "pack/release/release_layout.hpp"

#include <algorithm>

namespace mendro::pack {

PackResult<> check_release_layout(const std::string& release_dir, const ReleaseTree& tree, const ReleaseInfo& info) {
  const std::string version_dir = "releases/" + info.app_version + "/";
  const std::string required[] = {
      "erts-" + info.erts_version + "/bin/erlexec",
      version_dir + "start.boot",
      version_dir + "vm.args",
      version_dir + "sys.config",
      "releases/COOKIE",
  };
  for (const auto& path : required) {
    // The search relies on tree.files being sorted by path, as walk_release_tree leaves it; in an
    // unsorted list a present file could count as missing.
    bool present = std::ranges::binary_search(tree.files, path, {}, &TreeFile::path);
    if (!present) return file_fail(release_dir + "/" + path, "missing from the release; the launcher needs it");
  }
  return {};
}

} // namespace mendro::pack
