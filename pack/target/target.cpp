#include "pack/target/target.hpp"

#include <elf.h>

#include "build_config.hpp"

namespace mendro::pack {

namespace {

const TargetBuild kTargets[] = {
    {.name = "x86_64-linux",
     .elf_machine = EM_X86_64,
     .machine_text = "x86-64",
     .built = true,
     .compiler = build_config::kCompiler,
     .compiler_version = build_config::kCompilerVersion,
     .target_arguments = build_config::kTargetArguments,
     .main_object = build_config::kMainObject,
     .launcher_library = build_config::kLauncherLibrary,
     .lzma_library = build_config::kLzmaLibrary,
     .installed_link_dir = build_config::kInstalledLinkDir,
     // The loader of the musl package on the build host.
     .default_loader = "/lib/x86_64-linux-musl/libc.so",
     .installed_loader = ""},
    {.name = "aarch64-linux",
     .elf_machine = EM_AARCH64,
     .machine_text = "aarch64",
     .built = build_config::kAarch64Built,
     .compiler = build_config::kAarch64Compiler,
     .compiler_version = build_config::kAarch64CompilerVersion,
     .target_arguments = build_config::kAarch64TargetArguments,
     .main_object = build_config::kAarch64MainObject,
     .launcher_library = build_config::kAarch64LauncherLibrary,
     .lzma_library = build_config::kAarch64LzmaLibrary,
     .installed_link_dir = build_config::kAarch64InstalledLinkDir,
     // The cross toolchain's musl, which its runtime and launchers are linked against.
     .default_loader = build_config::kAarch64Loader,
     .installed_loader = "libc.so"},
};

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
