// Where a launcher deploys the musl loader it carries: a fixed path named by the loader's digest,
// "/tmp/libc-musl-<sha256 of the loader>.so", shared by every launcher that carries the same
// loader. The packer writes it into the launcher; the launcher checks a loader against its name.
#pragma once
#include <string>
#include <string_view>

namespace mendro::loader_path {

inline constexpr std::string_view kDirectory = "/tmp/";
inline constexpr std::string_view kNamePrefix = "libc-musl-";
inline constexpr std::string_view kNameSuffix = ".so";

// "/tmp/libc-musl-" + SHA256_HEX + ".so"
std::string for_digest(std::string_view sha256_hex);

// The digest that the last component of PATH carries ("libc-musl-<digest>.so", in any directory);
// empty when that name is not of this form.
inline std::string_view digest_in_name(std::string_view path) {
  const auto name = path.substr(path.rfind('/') + 1);
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return {};
  return name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - kNameSuffix.size());
}

} // namespace mendro::loader_path
