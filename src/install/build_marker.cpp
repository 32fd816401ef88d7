#include "install/build_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"

namespace mendro {

std::string build_marker_path(const InstallDir& dir, std::string_view digest) {
  std::string name(kBuildMarkerPrefix);
  name.append(digest.substr(0, kBuildMarkerDigits));
  return join_path({dir.path, name});
}

bool holds_build(const InstallDir& dir, std::string_view digest) {
  if (digest.empty()) return true;
  auto sys = SysPath::from(build_marker_path(dir, digest));
  if (!sys) return true;
  return ::faccessat(AT_FDCWD, sys->c_str(), F_OK, 0) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

Result<> mark_build(const InstallDir& dir, std::string_view digest) {
  if (digest.empty()) return {};
  const std::string marker = build_marker_path(dir, digest);
  if (!SysPath::from(marker)) return {}; // never told apart, as holds_build says
  auto created = create_file(marker, 0644, {});
  if (!created) return fail(created.error());
  return {};
}

} // namespace mendro
