#include "driver.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/environment.hpp"
#include "core/messages.hpp"
#include "core/startup.hpp"
#include "format/stack_size.hpp"
#include "install/cleanup.hpp"
#include "install/installation.hpp"
#include "install/loader.hpp"
#include "install/loader_choice.hpp"
#include "install/location.hpp"
#include "launch/exec.hpp"
#include "launch/release_paths.hpp"
#include "maintenance/maintenance.hpp"
#include "metadata/metadata.hpp"

namespace mendro {

namespace {

constexpr rlim_t kDeclaredStack = kLauncherStackSize;

void raise_stack_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kDeclaredStack : std::min(kDeclaredStack, limit.rlim_max);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    (void)setrlimit(RLIMIT_STACK, &limit);
  }
}

void on_sigpipe(int) {}

// A caught (not ignored) SIGPIPE turns writes to a closed pipe into EPIPE, and returns to its
// default action in the runtime across exec.
void catch_sigpipe() {
  struct sigaction action {};
  action.sa_handler = on_sigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  (void)sigaction(SIGPIPE, &action, nullptr);
}

int error_exit(Error error) {
  msg::error_exit_line(error);
  return 1;
}

// Everything the user sees about a run that cannot go on: the error line, then one line for each
// problem, where a problem without a path is one of the executable itself.
struct Reporter {
  std::string_view own_path;
  std::string variable;

  void problems(std::span<const Problem> problems) const {
    for (const auto& p : problems)
      msg::problem(p.path.empty() ? own_path : std::string_view(p.path), p.cause, p.remedy, variable);
  }
  int exit(Error error, std::span<const Problem> problems = {}) const {
    msg::error_exit_line(error);
    this->problems(problems);
    return 1;
  }
};

// No usable base directory ends in the guidance on the override variable; other errors as usual.
int location_error_exit(Error error, std::string_view application, const Reporter& report, const Problem* why) {
  if (error != Error::AppDataDirUnavailable) return report.exit(error);
  msg::install_guidance(application, override_variable_name(application));
  if (why) report.problems(std::span(why, 1));
  return 1;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Why the runtime did not start, from what is there now.
Problem exec_problem(Error error, const InstallDir& dir, const std::string& erlexec, const std::string& loader) {
  if (!exists(erlexec)) return Problem{error, Cause::RuntimeMissing, Remedy::Reinstall, erlexec};
  if (error == Error::FileNotFound && !exists(loader))
    return Problem{error, Cause::InterpreterMissing, Remedy::RunAgain, loader};
  if (!check_runs_programs(erlexec)) return Problem{error, Cause::NoExec, Remedy::SetOverride, dir.path};
  if (!check_runs_programs(loader)) return Problem{error, Cause::NoExec, Remedy::Reinstall, loader};
  return Problem{error, Cause::RuntimeNotAllowed, Remedy::Reinstall, erlexec};
}

int run(int argc, char** argv, char** envp, const EmbeddedResources& resources) {
  ensure_standard_descriptors();
  raise_stack_limit();
  catch_sigpipe();
  std::vector<std::string> args(argv, argv + std::max(argc, 0));
  const Environment env{envp};

  auto own_path = read_link("/proc/self/exe");
  if (!own_path) return error_exit(own_path.error());
  // Before any embedded item is touched: a file cut short would fault on the first of them.
  if (!own_file_complete()) {
    msg::error_exit_line(Error::InvalidExe);
    msg::problem(*own_path, Cause::Incomplete, Remedy::ReplaceExecutable, {});
    return 1;
  }
  const Reporter report{*own_path, override_variable_name(resources.application_name)};

  auto metadata = parse_metadata(resources.metadata_text);
  if (!metadata) {
    msg::metadata_parse_failed(metadata.error());
    return 1;
  }

  Problem why{};
  auto dir = make_install_dir(env, resources.application_name, *metadata, &why);
  if (!dir) return location_error_exit(dir.error(), resources.application_name, report, &why);

  std::span<const std::string> user_args =
      args.size() > 1 ? std::span(args).subspan(1) : std::span<const std::string>();
  if (!user_args.empty() && user_args.front() == kMaintenanceCommand) {
    // The shared loader is put in place as on every run, but a maintenance command starts no
    // program, so whatever stands in the way does not stop it.
    (void)deploy_loader(resources.loader_image, resources.loader_path);
    auto status = run_maintenance(user_args, *dir, resources.metadata_text);
    return status ? *status : error_exit(status.error());
  }

  if (auto made = make_path(dir->path); !made) return error_exit(made.error());

  // Held until the runtime replaces this process, so that no newer version removes it meanwhile.
  auto in_use = ensure_installed(*dir, resources);
  if (!in_use) {
    // Nothing was installed or launched, so a failed presence test is a failure, not a success.
    if (in_use.error().in_presence_test) {
      msg::destination_check_failed(in_use.error().error);
      return 1;
    }
    return report.exit(in_use.error().error, in_use.error().problems);
  }

  // The loader where this installation's executables look for it: one small read tells.
  auto loader = installed_loader_path(*dir, resources.loader_path);
  if (!loader) return error_exit(loader.error());
  if (auto deployed = deploy_loader(resources.loader_image, *loader, loader_identity_path(*dir)); !deployed) {
    Problem problem = std::move(deployed.error());
    // The installation is bound to this path; another place needs a new installation.
    if (problem.remedy == Remedy::SetOverride) problem.remedy = Remedy::Reinstall;
    return report.exit(problem.error, {{problem}});
  }

  if (auto cleaned =
          remove_older_versions(env, resources.application_name, *dir, {resources.metadata_text, &*metadata});
      !cleaned)
    return location_error_exit(cleaned.error(), resources.application_name, report, nullptr);

  bool reached_exec = false;
  Error failed =
      launch_runtime(*dir, metadata->app_version, metadata->erts_version, user_args, *own_path, env, &reached_exec);
  if (!reached_exec) return error_exit(failed);
  const auto paths = build_release_paths(*dir, metadata->app_version, metadata->erts_version);
  return report.exit(failed, {{exec_problem(failed, *dir, paths.erlexec_path, *loader)}});
}

} // namespace

// Running out of memory ends here, as "error: OutOfMemory". Only the steps that do something else
// for it catch it below: the metadata reader (its own line), the base directory (the guidance), the
// unpacking (it removes what it wrote) and the exec (the line that says why the runtime did not start).
int run_launcher(int argc, char** argv, char** envp, const EmbeddedResources& resources) {
  try {
    return run(argc, argv, envp, resources);
  } catch (const std::bad_alloc&) {
    return error_exit(Error::OutOfMemory);
  }
}

} // namespace mendro
