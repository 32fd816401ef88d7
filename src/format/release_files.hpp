// The names of the files a release holds below the installation directory, and the ones every
// release must hold: the launcher starts erlexec and reads the cookie; erlexec reads the boot
// script, vm.args and sys.config.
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

// The files every release of these versions must hold, relative to the installation directory:
// erlexec, the boot script, vm.args, sys.config, the cookie.
std::vector<std::string> required(std::string_view app_version, std::string_view erts_version);

} // namespace mendro::release_files
