#include "driver.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <new>
#include <span>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/messages.hpp"
#include "install/cleanup.hpp"
#include "install/loader.hpp"
#include "install/location.hpp"
#include "install/installation.hpp"
#include "launch/exec.hpp"
#include "maintenance/maintenance.hpp"
#include "metadata/metadata.hpp"

namespace mendro {

namespace {

constexpr rlim_t kDeclaredStack = 16 * 1024 * 1024;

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
  struct sigaction action{};
  action.sa_handler = on_sigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  (void)sigaction(SIGPIPE, &action, nullptr);
}

int error_exit(Error error) {
  msg::error_exit_line(error);
  return 1;
}

// No usable base directory ends in the guidance on the override variable; other errors as usual.
int location_error_exit(Error error, std::string_view application) {
  if (error != Error::AppDataDirUnavailable) return error_exit(error);
  msg::install_guidance(application, override_variable_name(application));
  return 1;
}

int run(int argc, char** argv, char** envp, const EmbeddedResources& resources) {
  raise_stack_limit();
  catch_sigpipe();
  std::vector<std::string> args(argv, argv + std::max(argc, 0));
  const Environment env{envp};

  if (auto deployed = deploy_loader(resources.loader_image, resources.loader_path); !deployed)
    return error_exit(deployed.error());

  auto own_path = read_link("/proc/self/exe");
  if (!own_path) return error_exit(own_path.error());

  auto metadata = parse_metadata(resources.metadata_text);
  if (!metadata) {
    msg::metadata_parse_failed(metadata.error());
    return 1;
  }

  auto dir = make_install_dir(env, resources.application_name, *metadata);
  if (!dir) return location_error_exit(dir.error(), resources.application_name);

  std::span<const std::string> user_args = args.size() > 1 ? std::span(args).subspan(1) : std::span<const std::string>();
  if (!user_args.empty() && user_args.front() == kMaintenanceCommand) {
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
    return error_exit(in_use.error().error);
  }

  if (auto cleaned = remove_older_versions(env, resources.application_name, *dir); !cleaned)
    return location_error_exit(cleaned.error(), resources.application_name);

  return error_exit(launch_runtime(*dir, metadata->app_version, metadata->erts_version, user_args, *own_path, env));
}

} // namespace

int run_launcher(int argc, char** argv, char** envp, const EmbeddedResources& resources) {
  try {
    return run(argc, argv, envp, resources);
  } catch (const std::bad_alloc&) {
    return error_exit(Error::OutOfMemory);
  }
}

} // namespace mendro
