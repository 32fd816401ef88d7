// A directory of this process's own, with a name no one else has.
#pragma once
#include <string>

#include "core/error.hpp"

namespace mendro {

// Creates a directory, mode 0700, named PATTERN with its trailing "XXXXXX" replaced by characters
// that make the name new; returns its path.
Result<std::string> make_private_directory(std::string pattern);

} // namespace mendro
