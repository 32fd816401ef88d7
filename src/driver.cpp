#include "driver.hpp"

#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/environment.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "core/startup.hpp"
#include "core/try.hpp"
#include "format/stack_size.hpp"
#include "install/cleanup.hpp"
#include "install/cleanup_lines.hpp"
#include "install/fallback_base.hpp"
#include "install/installation.hpp"
#include "install/layout.hpp"
#include "install/loader.hpp"
#include "install/loader_switch.hpp"
#include "install/location.hpp"
#include "install/trust.hpp"
#include "launch/exec.hpp"
#include "launch/release_paths.hpp"
#include "maintenance/maintenance.hpp"
#include "metadata/metadata.hpp"
#include "report/failure.hpp"
#include "report/messages.hpp"

namespace mendro {

namespace {

// The two lines that say the override variable gave the base directory, once a run.
void print_override(std::optional<std::string_view> value, std::string_view variable) {
  if (value) msg::install_path_overridden(variable, *value);
}

// STEP's outcome, or, when memory runs out in it, OutOfMemory with LEAD as its leading line: the
// steps with a line of their own say so for memory too.
template <typename Step>
auto leading_out_of_memory(Failure::Lead lead, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Failure(Error::OutOfMemory, lead));
  }
}

// A run from its start to the exec of the runtime, which returns only when the run cannot go on.
// A maintenance command ends with its status.
Outcome<int> run(const std::vector<std::string>& args, const Environment& env, const std::string& own_path,
                 std::string_view variable, const EmbeddedResources& resources) {
  const std::string_view application = resources.application_name;

  // A failure leads with the metadata's own line.
  const auto metadata = leading_out_of_memory(Failure::Lead::MetadataParse, [&]() -> Outcome<ReleaseMetadata> {
    auto parsed = parse_metadata(resources.metadata_text);
    if (!parsed) return std::unexpected(Failure(parsed.error(), Failure::Lead::MetadataParse));
    return std::move(*parsed);
  });
  if (!metadata) return std::unexpected(metadata.error());

  // A default base directory that cannot be had, for memory too, ends in the guidance.
  const Failure::Lead base_lead = env.lookup(variable) ? Failure::Lead::ErrorName : Failure::Lead::Guidance;
  auto base = MENDRO_TRY(leading_out_of_memory(base_lead, [&] { return resolve_install_base(env, variable); }));
  print_override(base.override_value, variable);
  const auto rule = MENDRO_TRY(
      leading_out_of_memory(base_lead, [&]() -> Outcome<TrustRule> { return trust_rule(env, application); }));
  // A place of this user's own where no home serves; BASE then names it.
  auto placed =
      leading_out_of_memory(base_lead, [&] { return place_installation(base, env, application, *metadata, rule); });

  std::span<const std::string> user_args =
      args.size() > 1 ? std::span(args).subspan(1) : std::span<const std::string>();
  const bool maintenance = is_maintenance(user_args);
  if (!placed) {
    // A refused base still answers where it is and what this executable carries, touching
    // nothing there; the directory's answer comes with the refusal's line.
    const auto command = maintenance ? maintenance_command(user_args) : MaintenanceCommand::Unknown;
    if (placed.error().lead != Failure::Lead::Untrusted || !answers_without_base(command))
      return std::unexpected(std::move(placed.error()));
    if (command == MaintenanceCommand::Directory) msg::untrusted(*placed.error().distrust, variable);
    return run_maintenance(user_args, install_dir_at(base.path, install_dir_name(application, *metadata)),
                           resources.metadata_text);
  }

  if (maintenance) {
    // The shared loader is put in place as on every run, but a maintenance command starts no
    // program, so whatever stands in the way does not stop it.
    LoaderImage image(resources);
    (void)deploy_loader(image, resources.loader_path);
    const UpdateSurroundings update{.env = env,
                                    .own_path = own_path,
                                    .application = application,
                                    .version = metadata->app_version,
                                    .settings = resources.update_settings};
    return run_maintenance(user_args, placed->dir, resources.metadata_text, /*input_fd=*/0, &update);
  }

  // A default base that is there but that this user may not write (a home made read-only since an
  // earlier version was installed) cannot take a new version either.
  auto made = make_installation_directory(placed->dir);
  if (!made && !base.override_value && !placed->instead_of && made.error().lead == Failure::Lead::ErrorName) {
    std::vector<Problem> why{Problem{creation_cause(made.error().error), Remedy::SetOverride, placed->dir.path}};
    if (may_fall_back(why)) {
      placed = place_in_fallback(base, std::move(why), env, application, *metadata, rule);
      if (!placed) return std::unexpected(std::move(placed.error()));
      made = make_installation_directory(placed->dir);
    }
  }
  MENDRO_TRYV(made);
  const InstallDir& dir = placed->dir;

  // Its lock is held from here on, and by the runtime for as long as it lives, so that no newer
  // version removes the installation meanwhile.
  auto installed = MENDRO_TRY(ensure_installed(dir, resources));
  if (placed->instead_of && installed.loader_deployed)
    msg::installed_in_fallback(*placed->instead_of, base.path, variable);
  if (installed.build == Installed::Build::Replaced) msg::replaced_build(metadata->app_version);
  if (installed.build == Installed::Build::OtherInUse) msg::other_build_in_use(metadata->app_version, installed.users);
  if (!installed.loader_deployed) {
    // The installation is bound to this path, or switched to a loader of its own where the shared
    // one no longer serves it.
    LoaderImage image(resources);
    auto ready = MENDRO_TRY(ready_installed_loader(dir, image, installed.loader_path, resources.loader_path));
    if (ready.switched_from) msg::switched_to_own_loader(*ready.switched_from, ready.own_path);
    if (!ready.own_path.empty()) installed.loader_path = std::move(ready.own_path);
  }

  CleanupLines cleanup_lines;
  MENDRO_TRYV(remove_older_versions(dir, cleanup_lines, {resources.metadata_text, &*metadata}));

  const auto paths = build_release_paths(dir, metadata->app_version, metadata->erts_version);
  const auto plan = prepare_launch(dir, paths, user_args, own_path, env);
  if (!plan) return std::unexpected(plan.error());
  keep_across_exec(installed.lock);
  return std::unexpected(explain_exec_failure(exec_runtime(*plan), dir, paths, installed.loader_path));
}

} // namespace

// Every failure ends here, printed once. Running out of memory outside the steps with lines of
// their own ends here too, in the common exit ("error: OutOfMemory").
int run_launcher(int argc, char** argv, char** envp, const EmbeddedResources& resources) {
  ensure_standard_descriptors();
  raise_stack_limit(kLauncherStackSize);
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
    auto own = own_executable_path();
    if (!own) {
      std::vector<Problem> why;
      if (own.error() == Error::FileNotFound)
        why.push_back(Problem{Cause::NoProc, Remedy::MountProc, std::string(kOwnExecutableLink)});
      status = failure(own.error(), std::move(why));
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
