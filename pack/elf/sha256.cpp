/*
 * Hashes a byte range in one OpenSSL EVP call and spells the digest in hex, high nibble first, so
 * byte 0x0f becomes "0f"; a failed call becomes an error.
 */
#include "pack/elf/sha256.hpp"

#include <openssl/evp.h>

namespace mendro::pack {

PackResult<std::string> sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return pack_fail("cannot compute a SHA-256 digest");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

} // namespace mendro::pack
