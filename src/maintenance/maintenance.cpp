#include "maintenance/maintenance.hpp"

#include <cstring>
#include <optional>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "install/install_lock.hpp"
#include "install/trust.hpp"
#include "maintenance/update/update_command.hpp"
#include "report/messages.hpp"

namespace mendro {

namespace {

constexpr std::size_t kAnswerBuffer = 8;

// The installation's lock, held alone, or empty when a runtime (or a launcher starting one) holds
// it: then the line says who, and the uninstall ends with status 1.
std::optional<InstallLock> lock_unused(const InstallDir& dir) {
  auto lock = lock_installation(dir, LockKind::Exclusive, LockWait::NoWait, /*create=*/false);
  if (!lock.busy) return lock;
  msg::uninstall_in_use(dir.path, installation_users(dir));
  return std::nullopt;
}

Result<int> uninstall(const InstallDir& dir, int input_fd, bool ask) {
  // Asked first, so that nobody confirms what cannot be done; not held while the question waits,
  // which would keep this version from starting meanwhile.
  if (!lock_unused(dir)) return 1;
  Result<Answer> answer = Answer::Yes;
  if (ask) {
    msg::uninstall_warning();
    answer = confirm_action(input_fd);
  }
  if (!answer) {
    msg::confirm_failed(answer.error());
    // Nobody there to answer, as in a script: the way that needs no answer.
    if (answer.error() == Error::EndOfStream) msg::uninstall_without_question();
    return fail(answer.error());
  }
  if (*answer == Answer::Yes) {
    auto lock = lock_unused(dir);
    if (!lock) return 1;
    msg::deleting_directory(dir.path);
    MENDRO_TRYV(remove_installation(dir));
    msg::uninstall_complete();
  } else {
    msg::uninstall_aborted();
  }
  msg::quitting();
  return 0;
}

Result<int> run_command(std::span<const std::string> args, const InstallDir& dir, std::string_view metadata_text,
                        int input_fd, const UpdateSurroundings* update) {
  switch (maintenance_command(args)) {
    case MaintenanceCommand::Missing: msg::no_subcommand(); return 0;
    case MaintenanceCommand::Uninstall:
      return uninstall(dir, input_fd, !(args.size() > 2 && args[2] == kWithoutQuestion));
    case MaintenanceCommand::Directory: MENDRO_TRYV(msg::installation_directory_result(dir.path)); return 0;
    case MaintenanceCommand::Meta: MENDRO_TRYV(msg::metadata_result(metadata_text)); return 0;
    case MaintenanceCommand::Update:
      if (!update) return 0;
      return static_cast<int>(update::run_update({.options = args.subspan(2),
                                                  .env = update->env,
                                                  .own_path = update->own_path,
                                                  .base = dir.base,
                                                  .application = update->application,
                                                  .version = update->version,
                                                  .settings = update->settings}));
    case MaintenanceCommand::Unknown: return 0;
  }
  return 0;
}

} // namespace

Result<Answer> confirm_action(int input_fd) {
  msg::confirm_question();
  char buffer[kAnswerBuffer];
  std::size_t used = 0;
  for (;;) {
    // A line feed within the buffer ends the answer; a full buffer without one is refused before
    // anything more is read.
    if (std::memchr(buffer, '\n', used) != nullptr) break;
    if (used == kAnswerBuffer) return fail(Error::StreamTooLong);
    auto got = read_some(input_fd, std::span(buffer + used, kAnswerBuffer - used));
    if (!got) return fail(Error::ReadFailed);
    if (*got == 0) {
      if (used == 0) return fail(Error::EndOfStream);
      break;
    }
    used += *got;
  }
  // Only the first byte decides; an empty line is a no.
  return buffer[0] == 'y' || buffer[0] == 'Y' ? Answer::Yes : Answer::No;
}

Outcome<int> run_maintenance(std::span<const std::string> args, const InstallDir& dir, std::string_view metadata_text,
                             int input_fd, const UpdateSurroundings* update) {
  // An installation directory of another user's is not removed, nor asked about.
  if (maintenance_command(args) == MaintenanceCommand::Uninstall) MENDRO_TRYV(check_installation_directory(dir));
  return MENDRO_TRY(run_command(args, dir, metadata_text, input_fd, update));
}

} // namespace mendro
