#include "pack/elf/carried_loader.hpp"

#include "core/path_status.hpp"
#include "core/sha256.hpp"
#include "core/try.hpp"
#include "format/elf_types.hpp"
#include "format/loader_path.hpp"
#include "format/magics.hpp"
#include "pack/elf/elf.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

PackResult<CarriedLoader> read_carried_loader(const std::optional<std::string>& explicit_path,
                                              const std::string& default_path, const TargetBuild& target) {
  const std::string given = explicit_path.value_or(default_path);
  auto resolved = resolved_path(given);
  if (!resolved) {
    if (!explicit_path) return file_fail(given, "no musl loader found (install musl, or name one with --loader FILE)");
    return file_fail(given, "cannot use as the loader", resolved.error());
  }
  const auto status = path_status(*resolved);
  if (!status || status->kind != FileKind::Regular) return file_fail(given, "the loader is not a regular file");

  CarriedLoader loader{.source = std::move(*resolved), .image = {}, .path = {}};
  loader.image = MENDRO_TRY(read_file(loader.source));
  if (!is_elf(loader.image)) return file_fail(given, "the loader is not an ELF file");
  Elf64_Ehdr header;
  if (read_at(loader.image, 0, header) && header.e_machine != target.elf_machine) {
    const TargetBuild* built_for = target_of_machine(header.e_machine);
    return file_fail(given, "the loader is built for " +
                                (built_for ? std::string(built_for->machine_text) : "another machine") + ", not " +
                                std::string(target.machine_text) + " (--target " + std::string(target.name) + ")");
  }
  loader.path = loader_path::for_digest(sha256_hex(loader.image));
  return loader;
}

} // namespace mendro::pack
