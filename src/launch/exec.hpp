// Replacing the launcher's process with the runtime.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/environment.hpp"
#include "install/location.hpp"
#include "launch/runtime_environment.hpp"

namespace mendro {

// Returns only on failure, with the error name of the failed execve.
Error exec_runtime(const std::string& program, std::span<const std::string> argv, const RuntimeEnvironment& env);

// The whole launch: environment, paths, cookie, argument list, exec. Returns only on failure.
Error launch_runtime(const InstallDir& dir, std::string_view app_version, std::string_view erts_version,
                     std::span<const std::string> user_args, std::string_view own_path, const Environment& env,
                     bool* reached_exec = nullptr); // set when the failure is the exec's own

} // namespace mendro
