// Recursive removal that never follows symbolic links.
#pragma once
#include <string_view>

#include "core/sys_errors.hpp"

namespace mendro {

// Removes a file, link or directory tree; a path that does not exist counts as removed.
SysResult<> remove_tree(std::string_view path);

} // namespace mendro
