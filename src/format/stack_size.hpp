// The stack a launcher declares in its program header: the packer links it with this size, and
// the launcher's start-up raises its soft limit to it, so that the runtime it replaces itself with
// starts with that much too.
#pragma once
#include <cstdint>

namespace mendro {

inline constexpr std::uint64_t kLauncherStackSize = 16 * 1024 * 1024;

} // namespace mendro
