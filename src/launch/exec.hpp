// Replacing the launcher's process with the runtime.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "install/location.hpp"
#include "launch/release_paths.hpp"
#include "launch/runtime_environment.hpp"

namespace mendro {

// Returns only on failure, with the error name of the failed execve.
Error exec_runtime(const std::string& program, std::span<const std::string> argv, const RuntimeEnvironment& env);

// The runtime's environment as it is before the launch variables: the launcher's own and _IS_TTY.
RuntimeEnvironment launch_environment(const Environment& env);

// Everything else up to the exec: the cookie and the argument list, returned, and the launch
// variables, put into RUNTIME_ENV.
Result<std::vector<std::string>> prepare_launch(RuntimeEnvironment& runtime_env, const InstallDir& dir,
                                                const ReleasePaths& paths, std::span<const std::string> user_args,
                                                std::string_view own_path, const Environment& env);

} // namespace mendro
