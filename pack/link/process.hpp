// Runs a helper program (the linker driver, patchelf) and collects what it printed.
#pragma once
#include <string>
#include <vector>

#include "pack/pack_error.hpp"

namespace mendro::pack {

// Runs ARGV (ARGV[0] looked up on PATH) to completion. A program that cannot be started, dies
// or exits non-zero is an error whose message gives the program's name and its first output line.
PackResult<> run_program(const std::vector<std::string>& argv);

} // namespace mendro::pack
