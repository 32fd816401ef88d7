#include "driver.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/environment.hpp"
#include "core/failure.hpp"
#include "core/fs.hpp"
#include "core/messages.hpp"
#include "core/startup.hpp"
#include "core/try.hpp"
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

void raise_stack_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  const rlim_t declared = kLauncherStackSize;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? declared : std::min(declared, limit.rlim_max);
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

// The two lines that say the override variable gave the base directory.
void print_override(std::optional<std::string_view> value, std::string_view variable) {
  if (value) msg::install_path_overridden(variable, *value);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Why the runtime did not start, from what is there now.
Failure exec_failure(Error error, const InstallDir& dir, const std::string& erlexec, const std::string& loader) {
  auto why = [&](Cause cause, Remedy remedy, const std::string& path) {
    return Failure{.error = error, .lead = Failure::Lead::ErrorName, .problems = {Problem{cause, remedy, path}}};
  };
  if (!exists(erlexec)) return why(Cause::RuntimeMissing, Remedy::Reinstall, erlexec);
  if (error == Error::FileNotFound && !exists(loader)) return why(Cause::InterpreterMissing, Remedy::RunAgain, loader);
  if (!check_runs_programs(erlexec)) return why(Cause::NoExec, Remedy::SetOverride, dir.path);
  if (!check_runs_programs(loader)) return why(Cause::NoExec, Remedy::Reinstall, loader);
  return why(Cause::RuntimeNotAllowed, Remedy::Reinstall, erlexec);
}

// A run from its start to the exec of the runtime, which returns only when the run cannot go on.
// A maintenance command ends with its status.
Outcome<int> run(const std::vector<std::string>& args, const Environment& env, const std::string& own_path,
                 std::string_view variable, const EmbeddedResources& resources) {
  const std::string_view application = resources.application_name;

  auto metadata = parse_metadata(resources.metadata_text);
  if (!metadata) return std::unexpected(Failure{.error = metadata.error(), .lead = Failure::Lead::MetadataParse});

  auto base = MENDRO_TRY(resolve_install_base(env, application));
  const auto override_value = base.override_value;
  print_override(override_value, variable);
  const auto dir = MENDRO_TRY(make_install_dir(std::move(base), application, *metadata));

  std::span<const std::string> user_args =
      args.size() > 1 ? std::span(args).subspan(1) : std::span<const std::string>();
  if (!user_args.empty() && user_args.front() == kMaintenanceCommand) {
    // The shared loader is put in place as on every run, but a maintenance command starts no
    // program, so whatever stands in the way does not stop it.
    LoaderImage image(resources.loader_xz, resources.loader_size);
    (void)deploy_loader(image, resources.loader_path);
    auto status = run_maintenance(user_args, dir, resources.metadata_text);
    if (!status) return failure(status.error());
    return *status;
  }

  if (auto made = make_path(dir.path); !made) return failure(made.error());

  // Its lock is held from here on, and by the runtime for as long as it lives, so that no newer
  // version removes the installation meanwhile.
  const auto installed = MENDRO_TRY(ensure_installed(dir, resources));
  if (installed.build == Installed::Build::Replaced) msg::replaced_build(metadata->app_version);
  if (installed.build == Installed::Build::OtherInUse) msg::other_build_in_use(metadata->app_version, installed.users);
  if (!installed.loader_deployed) {
    // The installation is bound to this path: another place needs a new installation.
    LoaderImage image(resources.loader_xz, resources.loader_size);
    MENDRO_TRYV(deploy_loader(image, installed.loader_path, loader_identity_path(dir), Remedy::Reinstall));
  }

  // The lines of the base directory come again with the cleanup, which looks there once more.
  print_override(override_value, variable);
  CleanupLines cleanup_lines;
  if (auto cleaned = remove_older_versions(dir, cleanup_lines, {resources.metadata_text, &*metadata}); !cleaned)
    return failure(cleaned.error());

  auto runtime_env = launch_environment(env);
  const auto paths = build_release_paths(dir, metadata->app_version, metadata->erts_version);
  auto argv = prepare_launch(runtime_env, dir, paths, user_args, own_path, env);
  if (!argv) return failure(argv.error());
  pass_lock_to_runtime(installed.lock);
  const Error failed = exec_runtime(paths.erlexec_path, *argv, runtime_env);
  return std::unexpected(exec_failure(failed, dir, paths.erlexec_path, installed.loader_path));
}

} // namespace

void print_passed_over(const PassedOver& why) {
  switch (why.reason) {
    case PassedOver::Reason::NotOpened: msg::metadata_file_load_failed(why.metadata_path); break;
    case PassedOver::Reason::NotParsed:
      msg::metadata_parse_failed(why.parse_error);
      msg::metadata_file_parse_failed(why.metadata_path);
      break;
    case PassedOver::Reason::BadAppVersion: msg::app_version_parse_failed(why.metadata_path); break;
  }
}

void CleanupLines::removed(std::string_view version) { msg::uninstalled_older_version(version); }
void CleanupLines::kept(std::string_view version, const std::vector<LockHolder>& users) {
  msg::kept_older_version(version, users);
}

// Every failure ends here, printed once. Running out of memory ends so too, as "error: OutOfMemory",
// where the step it happened in does not turn it into a failure of its own.
int run_launcher(int argc, char** argv, char** envp, const EmbeddedResources& resources) {
  ensure_standard_descriptors();
  raise_stack_limit();
  catch_sigpipe();
  std::string own_path;
  // The override variable's name, which the guidance and the lines after an error line may use.
  // It comes from an embedded item, and none is touched before the file is known to hold them: a
  // file cut short would fault on the first of them.
  std::string variable;
  Outcome<int> status = failure(Error::OutOfMemory);
  try {
    std::vector<std::string> args(argv, argv + std::max(argc, 0));
    const Environment env{envp};
    auto own = read_link("/proc/self/exe");
    if (!own) {
      status = failure(own.error());
    } else if (own_path = std::move(*own); !own_file_complete()) {
      status = failure(Error::InvalidExe, Problem{Cause::Incomplete, Remedy::ReplaceExecutable, {}});
    } else {
      variable = override_variable_name(resources.application_name);
      status = run(args, env, own_path, variable, resources);
    }
  } catch (const std::bad_alloc&) {
    status = failure(Error::OutOfMemory);
  }
  if (status) return *status;
  print_failure(status.error(), own_path, variable.empty() ? std::string_view() : resources.application_name, variable);
  return 1;
}

} // namespace mendro
