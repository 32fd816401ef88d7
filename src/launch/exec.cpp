#include "launch/exec.hpp"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "core/sys_errors.hpp"
#include "launch/release_paths.hpp"

namespace mendro {

namespace {

// A std::string already ends in a NUL, so the system's vectors can point into the strings.
std::vector<char*> c_vector(std::span<const std::string> strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

} // namespace

Error exec_runtime(const std::string& program, std::span<const std::string> argv, const RuntimeEnvironment& env) {
  try {
    auto c_argv = c_vector(argv);
    auto c_envp = env.block();
    ::execve(program.c_str(), c_argv.data(), c_envp.data());
    return sys_error_name(SysOp::Exec, errno);
  } catch (const std::bad_alloc&) {
    return Error::OutOfMemory;
  }
}

RuntimeEnvironment launch_environment(const Environment& env) { return inherit_environment(env, ::isatty(1) == 1); }

Result<std::vector<std::string>> prepare_launch(RuntimeEnvironment& runtime_env, const InstallDir& dir,
                                                const ReleasePaths& paths, std::span<const std::string> user_args,
                                                std::string_view own_path, const Environment& env) {
  auto cookie = read_release_cookie(paths, env);
  if (!cookie) return fail(cookie.error());
  auto argv = build_runtime_argv(paths, *cookie, user_args);
  put_launch_variables(runtime_env, dir, paths, own_path);
  return argv;
}

} // namespace mendro
