// Opening a path with the system's own flags, for core's calls (fs.cpp defines it): close-on-exec,
// an interrupted call repeated, errors by the open table.
#pragma once
#include <cstdint>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/sys_path.hpp"

namespace mendro {

Result<Fd> open_sys_path(const SysPath& path, int flags, std::uint32_t mode = 0);

} // namespace mendro
