#include "pack/elf/loader_image.hpp"

#include <filesystem>
#include <system_error>

#include "pack/file_io.hpp"
#include "pack/elf/sha256.hpp"

namespace mendro::pack {

std::string loader_path_for(const std::string& sha256_hex) { return "/tmp/libc-musl-" + sha256_hex + ".so"; }

PackResult<LoaderImage> load_loader_image(const std::optional<std::string>& explicit_path) {
  const std::string given = explicit_path.value_or(kDefaultLoader);
  std::error_code ec;
  auto resolved = std::filesystem::canonical(given, ec);
  if (ec) {
    if (!explicit_path)
      return file_fail(given, "no musl loader found (install musl, or name one with --loader FILE)");
    return file_fail(given, "cannot use as the loader: " + ec.message());
  }
  if (!std::filesystem::is_regular_file(resolved, ec)) return file_fail(given, "the loader is not a regular file");

  LoaderImage loader{.source = resolved.string(), .image = {}, .path = {}};
  auto image = read_file(loader.source);
  if (!image) return std::unexpected(image.error());
  if (!image->starts_with("\x7f" "ELF")) return file_fail(given, "the loader is not an ELF file");
  loader.image = std::move(*image);
  auto digest = sha256_hex(loader.image);
  if (!digest) return std::unexpected(digest.error());
  loader.path = loader_path_for(*digest);
  return loader;
}

} // namespace mendro::pack
