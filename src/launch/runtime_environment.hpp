// The runtime's environment: the launcher's own plus the seven launch variables.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/fs.hpp"
#include "install/layout.hpp"
#include "launch/release_paths.hpp"

namespace mendro {

// One "NAME=value" entry per name, in no meaningful order. Inherited entries are not copied: they
// point into the process's own environment block, which the launcher never changes and which
// outlives the exec. A warm run builds this for every start, so it allocates only for what it puts.
class RuntimeEnvironment {
public:
  // Replaces an existing entry of that name.
  void put(std::string_view name, std::string_view value);
  // Every entry, each followed by a NUL in memory.
  const std::vector<std::string_view>& entries() const { return entries_; }
  // The entries as the block execve takes, ended by a null entry; valid while this object is.
  std::vector<char*> block() const;

private:
  friend RuntimeEnvironment inherit_environment(const Environment& env, bool stdout_is_tty);
  std::vector<std::string_view> entries_;
  std::deque<std::string> owned_; // what put made; a deque keeps each string where it is
};

// The environment (a later duplicate wins; an entry without "=" is skipped), and _IS_TTY from
// whether standard output is a terminal.
RuntimeEnvironment inherit_environment(const Environment& env, bool stdout_is_tty);

// Puts ROOTDIR, BINDIR, RELEASE_ROOT, RELEASE_SYS_CONFIG, __MENDRO and __MENDRO_BIN_PATH.
void put_launch_variables(RuntimeEnvironment& env, const InstallDir& dir, const ReleasePaths& paths,
                          std::string_view own_path);

} // namespace mendro
