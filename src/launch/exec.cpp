#include "launch/exec.hpp"

#include <tuple>

#include "core/fs.hpp"
#include "core/program.hpp"
#include "core/try.hpp"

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

bool exists(std::string_view path) {
  return path_exists(path).value_or(false);
}

// Unknown counts as allowed, so NoExec is blamed only on a definite no.
bool runs_programs(std::string_view path) { return allows_programs(path).value_or(true); }

} // namespace

Outcome<LaunchPlan> prepare_launch(const InstallDir& dir, const ReleasePaths& paths,
                                   std::span<const std::string> user_args, std::string_view own_path,
                                   const Environment& env) {
  // Said here, before the runtime replaces the launcher and spins looking for it.
  if (!null_device_present())
    return failure(Error::FileNotFound, Problem{Cause::NoNullDevice, Remedy::MakeNullDevice, kNullDevice});
  LaunchPlan plan{.argv = {}, .env = inherit_environment(env, output_is_terminal())};
  const auto cookie = MENDRO_TRY(read_release_cookie(paths, env));
  plan.argv = build_runtime_argv(paths, cookie, user_args);
  put_launch_variables(plan.env, dir, paths, own_path);
  return plan;
}

Error exec_runtime(const LaunchPlan& plan) {
  const auto argv = c_vector(plan.argv);
  const auto envp = plan.env.block();
  return execute(argv[0], argv.data(), envp.data());
}

Failure explain_exec_failure(const Error& error, const InstallDir& dir, const ReleasePaths& paths,
                             std::string_view loader_path) {
  const std::string_view erlexec = paths.erlexec_path;
  const ErrorName name = error;
  auto why = [&]() -> std::tuple<Cause, Remedy, std::string_view> {
    if (!exists(erlexec)) return {Cause::RuntimeMissing, Remedy::Reinstall, erlexec};
    if (name == Error::FileNotFound && !exists(loader_path))
      return {Cause::InterpreterMissing, Remedy::RunAgain, loader_path};
    // The file and the carried loader are there: what is not is an interpreter the runtime kept
    // (packed with --keep-interpreter), not the installation's place.
    if (name == Error::FileNotFound) return {Cause::OwnInterpreterMissing, Remedy::InstallInterpreter, erlexec};
    if (!runs_programs(erlexec)) return {Cause::NoExec, Remedy::SetOverride, dir.path};
    if (!runs_programs(loader_path)) return {Cause::NoExec, Remedy::Reinstall, loader_path};
    return {Cause::RuntimeNotAllowed, Remedy::Reinstall, erlexec};
  };
  const auto [cause, remedy, path] = why();
  return failure(error, Problem{cause, remedy, std::string(path)}).error();
}

} // namespace mendro
