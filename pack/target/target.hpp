// The machines launchers are built for: their names on the command line, their ELF machine and
// what the packer links their launchers from.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mendro::pack {

struct TargetBuild {
  std::string_view name;         // "x86_64-linux", "aarch64-linux"
  std::uint16_t elf_machine;     // e_machine of its executables
  std::string_view machine_text; // "x86-64", "aarch64", as messages name it
  bool built;                    // false: this packer's build has no launcher files for it
  const char* compiler;
  const char* compiler_version;
  std::span<const char* const> target_arguments;
  const char* main_object;
  const char* launcher_library;
  const char* lzma_library;
  const char* installed_link_dir; // relative to the packer's own directory
  const char* default_loader;     // the musl loader carried when --loader is not given
  const char* installed_loader;   // its name in the installed link directory; empty: none there
};

// The target packed for when none is named: the table's first.
const TargetBuild& default_target();
const TargetBuild* target_named(std::string_view name);
const TargetBuild* target_of_machine(std::uint16_t elf_machine);
// "x86_64-linux or aarch64-linux"
std::string target_names_text();

} // namespace mendro::pack
