/*
 * Joins directory, prefix, digest and suffix in the order digest_in_name relies on; the digest is
 * inserted as given, unchecked.
 */
#include "format/loader_path.hpp"

namespace mendro::loader_path {

std::string for_digest(std::string_view sha256_hex) {
  std::string path;
  path.reserve(kDirectory.size() + kNamePrefix.size() + sha256_hex.size() + kNameSuffix.size());
  path.append(kDirectory).append(kNamePrefix).append(sha256_hex).append(kNameSuffix);
  return path;
}

} // namespace mendro::loader_path
