#include "pack/link/target.hpp"

#include "build_config.hpp"
#include "format/targets.hpp"

namespace mendro::pack {

using build_config::kTargets;

namespace {

// Every row of the build's table is a target of the format's, by name and ELF machine, and the
// other way round: launchers, inspect and the update manifest name targets by the format's rows.
constexpr bool rows_are_the_formats() {
  if (std::size(kTargets) != std::size(mendro::kTargets)) return false;
  for (const auto& row : kTargets) {
    bool found = false;
    for (const Target& target : mendro::kTargets)
      found = found || (target.name == row.name && target.elf_machine == row.elf_machine);
    if (!found) return false;
  }
  return true;
}
static_assert(rows_are_the_formats(), "the build's targets (cmake/launcher_link.cmake) must be format/targets.hpp's");

} // namespace

const TargetBuild& default_target() { return kTargets[0]; }

const TargetBuild* target_named(std::string_view name) {
  for (const auto& target : kTargets)
    if (target.name == name) return &target;
  return nullptr;
}

const TargetBuild* target_of_machine(std::uint16_t elf_machine) {
  for (const auto& target : kTargets)
    if (target.elf_machine == elf_machine) return &target;
  return nullptr;
}

std::string target_names_text() {
  std::string text;
  for (const auto& target : kTargets) {
    if (!text.empty()) text += " or ";
    text += target.name;
  }
  return text;
}

} // namespace mendro::pack
