// The launcher's own command: "maintenance uninstall | directory | meta".
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "install/layout.hpp"
#include "report/failure.hpp"

namespace mendro {

inline constexpr std::string_view kMaintenanceCommand = "maintenance";
// After "uninstall": remove without the question, for scripts and CI, where nobody answers.
inline constexpr std::string_view kWithoutQuestion = "--yes";

enum class Answer { Yes, No };

// Asks the question on standard output and reads the answer line from input_fd through an 8-byte
// buffer: EndOfStream, StreamTooLong or ReadFailed when no answer can be had.
Result<Answer> confirm_action(int input_fd);

// args are the launcher's arguments without element 0 (args[0] is "maintenance"); arguments after
// the sub-command are ignored but "--yes" right after "uninstall".
// Returns the exit status, or the failure for the common error exit.
Outcome<int> run_maintenance(std::span<const std::string> args, const InstallDir& dir, std::string_view metadata_text,
                             int input_fd = 0);

} // namespace mendro
