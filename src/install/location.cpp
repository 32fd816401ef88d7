#include "install/location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/environment.hpp"
#include "core/failure.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"
#include "metadata/installed.hpp"

namespace mendro {

namespace {

constexpr std::string_view kBaseDirName = ".mendro";

// mkdir that accepts an existing directory (symbolic links followed) and nothing else.
// Returns 0, or the errno of the failed creation (EEXIST standing for "exists, not a directory").
// Every run makes its directories, nearly always there already: one stat tells.
int make_one_dir(const char* path) {
  struct stat existing;
  if (::stat(path, &existing) == 0 && S_ISDIR(existing.st_mode)) return 0;
  if (::mkdir(path, 0755) == 0) return 0;
  int code = errno;
  if (code != EEXIST) return code;
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return EEXIST;
}

Error make_dir_error(int code) { return code == EEXIST ? Error::NotDir : sys_error_name(SysOp::Mkdir, code); }

// End of the parent part of path[0, end): trailing slashes skipped, then the last component.
// 0 when there is no parent; 1 for a parent that is the root.
std::size_t parent_end(const char* path, std::size_t end) {
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  if (end == 0) return 0;
  std::size_t slash = end - 1;
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? 1 : slash;
}

} // namespace

std::string override_variable_name(std::string_view application) {
  std::string name(application);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  name.append("_INSTALL_DIR");
  return name;
}

std::string install_dir_name(std::string_view application, const ReleaseMetadata& metadata) {
  std::string name;
  name.reserve(application.size() + metadata.erts_version.size() + metadata.app_version.size() + 7);
  name.append(application).append("_erts-").append(metadata.erts_version).append("_").append(metadata.app_version);
  return name;
}

namespace {

// A relative base is taken against the working directory once, so that every path built from it
// (the runtime's among them, which must be absolute) names the same place.
std::string absolute(std::string path) {
  if (path.starts_with('/')) return path;
  char cwd[kMaxSysPath + 1];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return join_path({cwd, path});
}

} // namespace

namespace {

std::unexpected<Failure> guidance(std::vector<Problem> problems) {
  return std::unexpected(
      Failure{.error = Error::AppDataDirUnavailable, .lead = Failure::Lead::Guidance, .problems = std::move(problems)});
}

} // namespace

Outcome<InstallBase> resolve_install_base(const Environment& env, std::string_view application) {
  if (auto value = env.lookup(override_variable_name(application)))
    return InstallBase{.path = absolute(join_path({*value, kBaseDirName})), .override_value = *value};
  // Out of memory while joining a default base ends in the guidance, like every failure to find one.
  try {
    if (auto xdg = env.lookup("XDG_DATA_HOME"); xdg && !xdg->empty())
      return InstallBase{.path = absolute(join_path({*xdg, kBaseDirName})), .override_value = {}};
    if (auto home = env.lookup("HOME"))
      return InstallBase{.path = absolute(join_path({*home, ".local", "share", kBaseDirName})), .override_value = {}};
  } catch (const std::bad_alloc&) {}
  return guidance({Problem{Cause::NoBaseVariable, Remedy::SetOverride, {}}});
}

Result<> make_path(std::string_view path) {
  if (path.size() > kMaxSysPath) return fail(Error::NameTooLong);
  // One buffer; each ancestor is the same bytes cut short by a NUL that is put back afterwards.
  // Sized to the path: a buffer for the longest one would take the run's stack a page deeper.
  std::string copy(path);
  char* buffer = copy.data();
  auto restore = [&](std::size_t at) { buffer[at] = at < path.size() ? path[at] : '\0'; };
  std::size_t end = path.size();
  for (;;) {
    int code = make_one_dir(buffer);
    if (code == 0) break;
    if (code != ENOENT) return fail(make_dir_error(code));
    std::size_t parent = parent_end(buffer, end);
    if (parent == 0) return fail(Error::FileNotFound);
    restore(end);
    end = parent;
    buffer[end] = '\0';
  }
  // Forward again, one component at a time, down to the whole path.
  while (end < path.size()) {
    restore(end);
    while (end < path.size() && path[end] == '/') ++end;
    if (end == path.size()) break;
    while (end < path.size() && path[end] != '/') ++end;
    buffer[end] = '\0';
    if (int code = make_one_dir(buffer); code != 0) return fail(make_dir_error(code));
  }
  return {};
}

Outcome<InstallDir> make_install_dir(InstallBase base, std::string_view application, const ReleaseMetadata& metadata) {
  InstallDir dir;
  dir.base = std::move(base.path);
  dir.name = install_dir_name(application, metadata);
  if (auto made = make_path(dir.base); !made)
    return guidance({Problem{creation_cause(made.error()), Remedy::SetOverride, dir.base}});
  // Running out of memory here ends in the guidance too.
  try {
    dir.path = join_path({dir.base, dir.name});
  } catch (const std::bad_alloc&) {
    return guidance({});
  }
  dir.metadata_path = join_path({dir.path, kMetadataFileName});
  return dir;
}

Result<Presence> check_installed(std::string_view metadata_path) {
  auto sys = MENDRO_TRY(SysPath::from(metadata_path));
  if (::faccessat(AT_FDCWD, sys.c_str(), F_OK, 0) == 0) return Presence::Installed;
  if (errno == ENOENT || errno == ENOTDIR) return Presence::Missing;
  return fail(sys_error_name(SysOp::Access, errno));
}

} // namespace mendro
