/*
 * Turns the word after "maintenance" into a sub-command by exact comparison, so "Update" gives
 * Unknown; later words are left to the caller.
 */
#include "maintenance/commands.hpp"

namespace mendro {

MaintenanceCommand maintenance_command(std::span<const std::string> args) {
  // An empty list ends here too, so args[1] below exists.
  if (args.size() < 2) return MaintenanceCommand::Missing;
  const std::string_view word = args[1];
  if (word == "uninstall") return MaintenanceCommand::Uninstall;
  if (word == "directory") return MaintenanceCommand::Directory;
  if (word == "meta") return MaintenanceCommand::Meta;
  if (word == "update") return MaintenanceCommand::Update;
  return MaintenanceCommand::Unknown;
}

} // namespace mendro
