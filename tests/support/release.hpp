// The synthetic release that every test packs: the files a release must hold around a stand-in
// runtime, and whatever a test adds. The C++ tests call write_release; the shell tests and the
// campaign run the same code as the program mendro-test-release (make_release.cpp).
//
//   releases/start_erl.data, releases/COOKIE, releases/V/{<app>.rel,start.boot,vm.args,sys.config},
//   erts-E/bin/erlexec, lib/<app>-V/ebin/<app>.app, and SyntheticRelease::files
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace mendro::testutil {

struct ReleaseFile {
  std::string content;
  std::filesystem::perms mode = std::filesystem::perms(0644);
};

struct SyntheticRelease {
  std::string app_name = "quarn_cli";
  std::string app_version = "0.1.0";
  std::string erts_version = "16.1.2";
  std::string cookie = "mendro-e2e-cookie";
  std::string boot_script = "stand-in boot script\n";
  std::string erlexec = "#!/bin/sh\n"; // the runtime's erlexec: a stand-in's bytes
  bool app_file = true;                // lib/<app>-<version>/ebin/<app>.app
  // More files, or other contents or modes for the ones above (path relative to the release root).
  std::map<std::string, ReleaseFile> files{};
  std::vector<std::string> omit{}; // relative paths left out, e.g. "releases/COOKIE"

  std::string erlexec_path() const { return "erts-" + erts_version + "/bin/erlexec"; }
};

// The packer tests' release: demo 0.1.0 on ERTS 13.1.5, a read-only sys.config, a cookie only its
// owner may read, one library file.
inline SyntheticRelease demo_release(std::string erlexec = "#!/bin/sh\n") {
  SyntheticRelease release{.app_name = "demo",
                           .app_version = "0.1.0",
                           .erts_version = "13.1.5",
                           .cookie = "SECRET",
                           .boot_script = "boot",
                           .erlexec = std::move(erlexec),
                           .app_file = false};
  release.files = {{"releases/0.1.0/sys.config", {"[].\n", std::filesystem::perms(0444)}},
                   {"releases/COOKIE", {"SECRET", std::filesystem::perms(0400)}},
                   {"lib/demo-0.1.0/ebin/x.beam", {"FOR1 beam"}}};
  return release;
}

// Every file of the release, path relative to its root.
inline std::map<std::string, ReleaseFile> release_files(const SyntheticRelease& release) {
  const std::string& v = release.app_version;
  const std::string& e = release.erts_version;
  const std::string& app = release.app_name;
  const std::string rel = "releases/" + v + "/";
  std::map<std::string, ReleaseFile> files = {
      {"releases/start_erl.data", {e + " " + v + "\n"}},
      {rel + app + ".rel", {"{release,{\"" + app + "\",\"" + v + "\"},{erts,\"" + e + "\"},[]}.\n"}},
      {rel + "start.boot", {release.boot_script}},
      {rel + "vm.args", {"-sname " + app + "\n"}},
      {rel + "sys.config", {"[].\n"}},
      {"releases/COOKIE", {release.cookie}},
      {release.erlexec_path(), {release.erlexec, std::filesystem::perms(0755)}},
  };
  if (release.app_file) files["lib/" + app + "-" + v + "/ebin/" + app + ".app"] = {"{application," + app + ",[]}.\n"};
  for (const auto& [path, file] : release.files) files[path] = file;
  for (const auto& path : release.omit) files.erase(path);
  return files;
}

inline void write_release(const std::filesystem::path& dir, const SyntheticRelease& release) {
  for (const auto& [path, file] : release_files(release)) write_file(dir / path, file.content, file.mode);
}

// COUNT library files of mixed sizes (empty to 150 kB) and modes (some read-only, some
// executable), in seven applications, nested up to three directories deep; SEED picks sizes,
// modes and bytes, the same on every machine.
inline std::map<std::string, ReleaseFile> random_library_files(int count, std::uint64_t seed) {
  static constexpr std::size_t kSizes[] = {0, 1, 17, 300, 4096, 4097, 20000, 65536, 150000};
  static constexpr unsigned kModes[] = {0644, 0644, 0644, 0444, 0755, 0600};
  std::mt19937_64 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::map<std::string, ReleaseFile> files;
  for (int i = 0; i < count; ++i) {
    std::string path = "lib/dep_" + std::to_string(i % 7) + "-1." + std::to_string(i % 3) + ".0/ebin/";
    for (int k = 0; k < i % 4; ++k) path += "d" + std::to_string((i + k) % 5) + "/";
    path += "m" + std::to_string(i) + ".beam";
    ReleaseFile file;
    file.content.resize(kSizes[pick(std::size(kSizes))]);
    for (char& byte : file.content) byte = static_cast<char>(random());
    file.mode = std::filesystem::perms(kModes[pick(std::size(kModes))]);
    files[path] = std::move(file);
  }
  return files;
}

} // namespace mendro::testutil
