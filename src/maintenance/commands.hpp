// The words of the launcher's own command, "maintenance uninstall [--yes] | directory | meta |
// update ...", and which sub-command a command line asks for: read here and nowhere else.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mendro {

inline constexpr std::string_view kMaintenanceCommand = "maintenance";
// After "uninstall": remove without the question, for scripts and CI, where nobody answers.
inline constexpr std::string_view kWithoutQuestion = "--yes";

enum class MaintenanceCommand : std::uint8_t {
  Missing,   // "maintenance" alone
  Uninstall, // "uninstall"
  Directory, // "directory"
  Meta,      // "meta"
  Update,    // "update"
  Unknown,   // anything else, which does nothing
};

// Whether the user's arguments (the launcher's without element 0) are a maintenance command: the
// first is "maintenance", byte for byte. Anything else goes to the release.
inline bool is_maintenance(std::span<const std::string> user_args) {
  return !user_args.empty() && user_args.front() == kMaintenanceCommand;
}

// The sub-command of ARGS, which begin with "maintenance".
MaintenanceCommand maintenance_command(std::span<const std::string> args);

// The commands that answer from what the executable carries, touching nothing of the base: they
// still answer where the base is refused.
inline bool answers_without_base(MaintenanceCommand command) {
  return command == MaintenanceCommand::Directory || command == MaintenanceCommand::Meta;
}

} // namespace mendro
