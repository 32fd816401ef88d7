#include "pack/elf/loader_image.hpp"

#include <filesystem>
#include <system_error>

#include "core/sha256.hpp"
#include "core/try.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

std::string loader_path_for(const std::string& sha256_hex) { return "/tmp/libc-musl-" + sha256_hex + ".so"; }

PackResult<LoaderImage> load_loader_image(const std::optional<std::string>& explicit_path) {
  const std::string given = explicit_path.value_or(kDefaultLoader);
  std::error_code ec;
  auto resolved = std::filesystem::canonical(given, ec);
  if (ec) {
    if (!explicit_path) return file_fail(given, "no musl loader found (install musl, or name one with --loader FILE)");
    return file_fail(given, "cannot use as the loader: " + ec.message());
  }
  if (!std::filesystem::is_regular_file(resolved, ec)) return file_fail(given, "the loader is not a regular file");

  LoaderImage loader{.source = resolved.string(), .image = {}, .path = {}};
  loader.image = MENDRO_TRY(read_file(loader.source));
  if (!loader.image.starts_with("\177ELF")) return file_fail(given, "the loader is not an ELF file");
  loader.path = loader_path_for(sha256_hex(loader.image));
  return loader;
}

} // namespace mendro::pack
