// The installation's layout: every file and directory of an installation besides the release's
// own, and where the base lies, named here and nowhere else. The base directory ".mendro" holds one
// directory per installed version and its lock file beside it; the directory holds the release, the metadata file that
// marks it complete, the marker of the build it was unpacked from and, where the shared loader
// could not serve, the loader's own path and its record.
#pragma once
#include <string>
#include <string_view>

namespace mendro {

struct TrustRule;

namespace layout {

// The base lies in "<home>/.local/share" (the user's data directory) unless a variable says where;
// "<APPLICATION>_INSTALL_DIR" names the directory that holds it instead, and
// "<APPLICATION>_TRUSTED_DIR" a directory on the way to it that is let through.
inline constexpr std::string_view kHomeDataDir = ".local/share";
inline constexpr std::string_view kOverrideSuffix = "_INSTALL_DIR";
inline constexpr std::string_view kTrustSuffix = "_TRUSTED_DIR";
// An installation's name: "<application>_erts-<erts_version>_<app_version>".
inline constexpr std::string_view kErtsInfix = "_erts-";
inline constexpr std::string_view kAppVersionInfix = "_";

inline constexpr std::string_view kBaseDirName = ".mendro";             // <home>/.mendro
// Where no home serves, the base lies in "<tmp>/mendro-<uid>/.mendro" (install/fallback_base.hpp).
inline constexpr std::string_view kFallbackDirPrefix = "mendro-";
inline constexpr std::string_view kLockSuffix = ".lock";                // <base>/<name>.lock
inline constexpr std::string_view kMetadataFile = "_metadata.json";     // <path>/_metadata.json
inline constexpr std::string_view kBuildMarkerPrefix = "_payload-";     // <path>/_payload-<digest>
inline constexpr int kBuildMarkerDigits = 32;                           // of the archive's digest
inline constexpr std::string_view kLoaderPathRecord = "_loader";        // <path>/_loader
inline constexpr std::string_view kLoaderIdentity = "_loader_identity"; // <path>/_loader_identity
// What the update of an executable last saw of its publisher's releases on one channel:
// <base>/<application>@<channel>.update ("@" is no character of a channel's name, so the pair is
// read back from the name alone). Releases before channels had their own state kept one for all
// channels in <base>/<application>.update.
inline constexpr std::string_view kUpdateStateSuffix = ".update";
inline constexpr std::string_view kUpdateChannelInfix = "@";

// Taken alone by a run that switches an installation from the shared loader to one of its own.
inline constexpr std::string_view kLoaderSwitchLock = "_loader.lock"; // <path>/_loader.lock

// An installation is unpacked into "<base>/.stage-<name>", flushed, completed with its metadata file
// and then renamed to "<base>/<name>" under the installation's lock; a killed run's one is swept by
// the next run that unpacks the version.
inline constexpr std::string_view kStagingPrefix = ".stage-";

// Written beside their target and renamed onto it. The metadata file's temporary name is no longer
// than its own ("_metadata.json"), so that it fits wherever the metadata path fits.
inline constexpr std::string_view kMetadataTempPrefix = ".md-";
inline constexpr int kMetadataTempDigits = 10;
// A loader or a loader identity record: its own path, this and 16 random hexadecimal digits.
inline constexpr std::string_view kTempInfix = ".tmp-";
inline constexpr int kTempDigits = 16;

} // namespace layout

// "<APPLICATION>_INSTALL_DIR" and "<APPLICATION>_TRUSTED_DIR": the application's name upper-cased
// (ASCII letters only, other bytes kept) and the suffix.
std::string override_variable_name(std::string_view application);
std::string trust_variable_name(std::string_view application);

// One version's installation: its directory and the files beside it and in it that every run
// touches.
struct InstallDir {
  std::string base;          // ends in ".mendro"
  std::string name;          // <application>_erts-<erts_version>_<app_version>
  std::string path;          // base/name
  std::string metadata_path; // path/_metadata.json
  std::string lock_path;     // path.lock
  // The base directory's handle from its trust walk, and the rule it was judged by; -1 and none
  // for an installation composed without the walk (another version's, a command that touches
  // nothing). Not owned: the run holds the handle.
  int base_fd = -1;
  const TrustRule* trust = nullptr;
  bool below_trusted = false; // the base lies at or below the directory the trust variable names
  bool for_others = false;    // the override variable named the base, and other users can reach it

  // NAME's path below the base directory, for a call relative to the base directory's descriptor.
  const char* below_base(const std::string& full) const { return full.c_str() + base.size() + 1; }
};

// The installation NAME in the base directory BASE, with its derived paths.
InstallDir install_dir_at(std::string base, std::string name);

// The marker of the build whose archive digest is DIGEST.
std::string build_marker_path(const InstallDir& dir, std::string_view digest);
// The record of the loader path that the installation's executables name, when not the default one.
std::string loader_path_record(const InstallDir& dir);
// The record of the loader file as its last full comparison found it.
std::string loader_identity_path(const InstallDir& dir);
// The lock of a switch to the installation's own loader.
std::string loader_switch_lock_path(const InstallDir& dir);
// The installation's own loader: the default path's file name in the installation directory.
std::string own_loader_path(const InstallDir& dir, std::string_view default_path);
// Where the installation is unpacked before it takes its name.
InstallDir staging_dir(const InstallDir& dir);
// What the temporary names of the metadata file begin with.
std::string metadata_temp_prefix(const InstallDir& dir);
// What the temporary names of the file at PATH begin with.
std::string temp_prefix(std::string_view path);
// The update state of APPLICATION's executables of CHANNEL in the base directory BASE.
std::string update_state_path(std::string_view base, std::string_view application, std::string_view channel);
// The one state of all of APPLICATION's channels that earlier releases kept.
std::string earlier_update_state_path(std::string_view base, std::string_view application);

} // namespace mendro
