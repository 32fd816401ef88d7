/*
 * Answers target lookups by scanning the build configuration's table; the pointers and references
 * returned refer to the table's own entries.
 */
#include "pack/target/target.hpp"

#include "build_config.hpp"

namespace mendro::pack {

using build_config::kTargets;

const TargetBuild& default_target() { return kTargets[0]; }

const TargetBuild* target_named(std::string_view name) {
  // The loop variable must stay a reference: with a copy, the returned address would dangle.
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
