// The machines launchers run on, one row each: the name a target goes by (the packer's --target,
// the published files, the update manifest) and the ELF machine of its executables. The packer's
// own table of what it links each target from is checked against these rows.
#pragma once
#include <cstdint>
#include <string_view>

#include "format/elf_types.hpp"

namespace mendro {

struct Target {
  std::string_view name; // "x86_64-linux"
  std::uint16_t elf_machine;
};

inline constexpr Target kTargets[] = {
    {.name = "x86_64-linux", .elf_machine = EM_X86_64},
    {.name = "aarch64-linux", .elf_machine = EM_AARCH64},
};

constexpr const Target* find_target(std::string_view name) {
  for (const Target& target : kTargets)
    if (target.name == name) return &target;
  return nullptr;
}

constexpr const Target* target_of_elf_machine(std::uint16_t machine) {
  for (const Target& target : kTargets)
    if (target.elf_machine == machine) return &target;
  return nullptr;
}

// The target this code is compiled for: a launcher's own.
#if defined(__x86_64__)
inline constexpr const Target& kThisTarget = kTargets[0];
#elif defined(__aarch64__)
inline constexpr const Target& kThisTarget = kTargets[1];
#else
#error "launchers are built for x86_64-linux and aarch64-linux only"
#endif

} // namespace mendro
