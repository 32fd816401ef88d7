// The release tree as archive bytes, each file passed through the interpreter rule.
#pragma once
#include <string>

#include "pack/elf/interpreter.hpp"
#include "pack/pack_error.hpp"
#include "pack/release/release_tree.hpp"

namespace mendro::pack {

PackResult<std::string> build_archive(const ReleaseTree& tree, InterpreterRule& rule);

} // namespace mendro::pack
