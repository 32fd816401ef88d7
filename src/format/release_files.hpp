// The files a release holds below its root (the installation directory), and the ones every
// release must hold: the launcher starts erlexec and reads the cookie; erlexec reads the boot
// script, vm.args and sys.config. Each path is ROOT joined with the file's place; an empty ROOT
// gives the path relative to the release.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mendro::release_files {

inline constexpr std::string_view kReleasesDir = "releases";      // releases/
inline constexpr std::string_view kCookie = "COOKIE";             // releases/COOKIE
inline constexpr std::string_view kLibDir = "lib";                // lib/
inline constexpr std::string_view kVmArgs = "vm.args";            // releases/V/vm.args
inline constexpr std::string_view kSysConfig = "sys.config";      // releases/V/sys.config
inline constexpr std::string_view kSysConfigBase = "sys";         // releases/V/sys
inline constexpr std::string_view kBootScript = "start";          // releases/V/start, as erlexec is told
inline constexpr std::string_view kBootScriptFile = "start.boot"; // the file erlexec then reads
inline constexpr std::string_view kErtsDirPrefix = "erts-";       // erts-E/
inline constexpr std::string_view kErtsBinDir = "bin";            // erts-E/bin/
inline constexpr std::string_view kErlexec = "erlexec";           // erts-E/bin/erlexec

// "erts-" and the ERTS version.
std::string erts_dir(std::string_view erts_version);

std::string cookie(std::string_view root);                                   // releases/COOKIE
std::string lib_dir(std::string_view root);                                  // lib
std::string vm_args(std::string_view root, std::string_view app_version);    // releases/V/vm.args
std::string sys_config(std::string_view root, std::string_view app_version); // releases/V/sys.config
// releases/V/sys: sys.config as the runtime's environment names it, without its extension.
std::string sys_config_base(std::string_view root, std::string_view app_version);
// releases/V/start: the boot script as erlexec is told; boot_script_file is the file it reads.
std::string boot_script(std::string_view root, std::string_view app_version);
std::string boot_script_file(std::string_view root, std::string_view app_version); // releases/V/start.boot
std::string erts_bin_dir(std::string_view root, std::string_view erts_version);    // erts-E/bin
std::string erlexec(std::string_view root, std::string_view erts_version);         // erts-E/bin/erlexec

// The files every release of these versions must hold, relative to its root: erlexec, the boot
// script, vm.args, sys.config, the cookie.
std::vector<std::string> required(std::string_view app_version, std::string_view erts_version);

} // namespace mendro::release_files
