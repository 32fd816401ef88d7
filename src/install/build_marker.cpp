#include "install/build_marker.hpp"

#include "core/fs.hpp"

namespace mendro {

bool holds_build(const InstallDir& dir, std::string_view digest) {
  if (digest.empty()) return true;
  // A path too long to be told apart counts as there, as one that cannot be asked does.
  return path_exists(build_marker_path(dir, digest)).value_or(true);
}

Result<> mark_build(const InstallDir& dir, std::string_view digest) {
  if (digest.empty()) return {};
  const std::string marker = build_marker_path(dir, digest);
  if (!SysPath::from(marker)) return {}; // never told apart, as holds_build says
  auto created = create_file(marker, 0644);
  if (!created) return fail(created.error());
  return {};
}

} // namespace mendro
