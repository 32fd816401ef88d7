// What the process knows and checks about itself before anything else.
#pragma once
#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace mendro {

// Where the system tells this process's executable: the proc file system, which must be mounted.
inline constexpr const char* kOwnExecutableLink = "/proc/self/exe";
// The path of this process's executable, as the system tells it.
Result<std::string> own_executable_path();

// Opens /dev/null for each of descriptors 0, 1 and 2 that is closed, so that no file the launcher
// opens takes one of their numbers and receives its messages.
void ensure_standard_descriptors();

// False when the executable's file ends before the end of its loaded segments (the embedded items
// are the last of them): a file cut short by an interrupted download or copy.
bool own_file_complete();

// Raises the soft stack limit to WANTED (at most the hard limit) when it is lower, for the
// programs this process executes; a failure leaves it as it was.
void raise_stack_limit(std::uint64_t wanted);

// Catches SIGPIPE (not ignored), so that a write to a closed pipe fails with EPIPE; the runtime
// started by exec gets the default action back.
void catch_sigpipe();

} // namespace mendro
