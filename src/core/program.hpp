// Replacing the process with another program.
#pragma once
#include "core/error.hpp"

namespace mendro {

// Runs PROGRAM in place of this process with ARGV and ENVP, both ended by a null entry. Returns
// only on failure, with the error of the exec table.
Error execute(const char* program, char* const* argv, char* const* envp);

// The null device, which every program may open; the runtime's start waits on it for ever where it
// is missing.
inline constexpr const char* kNullDevice = "/dev/null";
// Whether something is at kNullDevice (one status call, links followed).
bool null_device_present();

// Whether standard output is a terminal.
bool output_is_terminal();
// Whether standard error is a terminal.
bool error_output_is_terminal();

// Leaves the terminal and the session of the program that started this process: standard input,
// output and error become /dev/null, and a session of its own begins, so that work done on the
// program's behalf holds nothing of its terminal and nobody waits for it.
void detach_from_terminal();

} // namespace mendro
