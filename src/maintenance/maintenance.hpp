// The launcher's own command, "maintenance" and its sub-commands (maintenance/commands.hpp): one
// dispatch for all of them, `update` among them.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "install/layout.hpp"
#include "maintenance/commands.hpp"
#include "report/failure.hpp"

namespace mendro {

enum class Answer { Yes, No };

// Asks the question on standard output and reads the answer line from input_fd through an 8-byte
// buffer: EndOfStream, StreamTooLong or ReadFailed when no answer can be had.
Result<Answer> confirm_action(int input_fd);

// What `update` needs besides the installation: without it, as where the base is refused, the
// update is not run.
struct UpdateSurroundings {
  const Environment& env;
  std::string own_path; // the running executable
  std::string_view application;
  std::string_view version;                 // the running release's app_version
  std::optional<std::string_view> settings; // the embedded update settings item, when packed with it
};

// args are the launcher's arguments without element 0 (args[0] is "maintenance"); arguments after
// the sub-command are ignored but "--yes" right after "uninstall" and the update's options.
// Returns the exit status, or the failure for the common error exit.
Outcome<int> run_maintenance(std::span<const std::string> args, const InstallDir& dir, std::string_view metadata_text,
                             int input_fd = 0, const UpdateSurroundings* update = nullptr);

} // namespace mendro
