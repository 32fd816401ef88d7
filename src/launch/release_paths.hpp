// The installed release's paths, its cookie and the runtime's command line.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "install/layout.hpp"

namespace mendro {

struct ReleasePaths {
  std::string cookie_file;     // I/releases/COOKIE
  std::string lib_dir;         // I/lib
  std::string vm_args_file;    // I/releases/V/vm.args
  std::string sys_config_file; // I/releases/V/sys.config
  std::string sys_config_base; // I/releases/V/sys
  std::string boot_script;     // I/releases/V/start
  std::string erts_bin_dir;    // I/erts-E/bin
  std::string erlexec_path;    // I/erts-E/bin/erlexec
};

inline constexpr std::size_t kCookieLimit = 256;

ReleasePaths build_release_paths(const InstallDir& dir, std::string_view app_version, std::string_view erts_version);

// The cookie file's bytes as they are; RELEASE_COOKIE, when present, replaces them. The file must
// be readable either way.
Result<std::string> read_release_cookie(const ReleasePaths& paths, const Environment& env);

// The 17 fixed elements, then the user's arguments unchanged.
std::vector<std::string> build_runtime_argv(const ReleasePaths& paths, std::string_view cookie,
                                            std::span<const std::string> user_args);

} // namespace mendro
