// Recursive removal that never follows symbolic links.
#pragma once
#include <string_view>

#include "core/error.hpp"

namespace mendro {

// Removes a file, link or directory tree; a path that does not exist counts as removed.
Result<> remove_tree(std::string_view path);

} // namespace mendro
