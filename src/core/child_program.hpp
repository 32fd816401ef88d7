// Running another program to its end as a child and collecting what it printed, for the packer's
// helpers (the linker driver, patchelf).
#pragma once
#include <string>
#include <vector>

#include "core/error.hpp"

namespace mendro {

struct ProgramEnd {
  bool exited;        // false: a signal ended it
  int value;          // the exit status, or the signal's number
  std::string output; // standard output and error as they came, interleaved
};

// Runs ARGV (ARGV[0] looked up on PATH) with standard input from /dev/null and standard output and
// error into one pipe, and waits for it. A failure to start it is a Spawn error; a failure to wait
// for it, a Wait error.
Result<ProgramEnd> run_to_end(const std::vector<std::string>& argv);

} // namespace mendro
