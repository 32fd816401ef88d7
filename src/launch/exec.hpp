// Replacing the launcher's process with the runtime.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "install/layout.hpp"
#include "launch/release_paths.hpp"
#include "launch/runtime_environment.hpp"
#include "report/failure.hpp"

namespace mendro {

// Everything the exec of the runtime takes: its arguments, the program first, and its environment.
struct LaunchPlan {
  std::vector<std::string> argv;
  RuntimeEnvironment env;
};

// The runtime's environment (the launcher's own, _IS_TTY and the launch variables), the cookie and
// the argument list.
Outcome<LaunchPlan> prepare_launch(const InstallDir& dir, const ReleasePaths& paths,
                                   std::span<const std::string> user_args, std::string_view own_path,
                                   const Environment& env);

// Returns only on failure, with the error of the failed exec.
Error exec_runtime(const LaunchPlan& plan);

// Why the runtime did not start, from ERROR and what is there now: the runtime or the loader
// (at LOADER_PATH) missing, or a file system that runs no programs.
Failure explain_exec_failure(const Error& error, const InstallDir& dir, const ReleasePaths& paths,
                             std::string_view loader_path);

} // namespace mendro
