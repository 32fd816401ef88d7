// The runtime's environment: the launcher's own plus the seven launch variables.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "install/location.hpp"
#include "launch/release_paths.hpp"

namespace mendro {

class RuntimeEnvironment {
public:
  // Replaces an existing value; one entry per name.
  void put(std::string_view name, std::string_view value);
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// Copies the environment (a later duplicate wins; an entry without "=" is skipped) and sets
// _IS_TTY from whether standard output is a terminal.
RuntimeEnvironment inherit_environment(const Environment& env, bool stdout_is_tty);

// Puts ROOTDIR, BINDIR, RELEASE_ROOT, RELEASE_SYS_CONFIG, __MENDRO, __MENDRO_BIN_PATH and
// flattens the map into "NAME=value" strings.
std::vector<std::string> build_runtime_environment(RuntimeEnvironment env, const InstallDir& dir,
                                                   const ReleasePaths& paths, std::string_view own_path);

} // namespace mendro
