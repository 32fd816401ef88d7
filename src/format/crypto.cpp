#include "format/crypto.hpp"

#include <sodium.h>

namespace mendro::crypto {

static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES && kSecretKeySize == crypto_sign_SECRETKEYBYTES &&
              kSeedSize == crypto_sign_SEEDBYTES && kSignatureSize == crypto_sign_BYTES);
static_assert(kPrehashSize == crypto_generichash_BYTES_MAX && kChecksumSize == crypto_generichash_BYTES);
static_assert(kSaltSize == crypto_pwhash_scryptsalsa208sha256_SALTBYTES);
static_assert(kScryptOpsLimit == crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE &&
              kScryptMemLimit == crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE);

namespace {

// libsodium's start picks its fastest code for the processor. Only scrypt, which the packer alone
// runs, asks for it: starting the library pulls every implementation it could pick into a static
// link (some 150 KB of a launcher), and the reference code of BLAKE2b and Ed25519 that runs without
// it gives the same results. It may be started any number of times, from any thread.
void start() { [[maybe_unused]] static const int started = sodium_init(); }

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

} // namespace

Bytes<kPrehashSize> blake2b_512(std::string_view data) {
  Bytes<kPrehashSize> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes_of(data), data.size(), nullptr, 0);
  return digest;
}

Bytes<kChecksumSize> blake2b_256(std::span<const std::string_view> parts) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
  for (std::string_view part : parts) crypto_generichash_update(&state, bytes_of(part), part.size());
  Bytes<kChecksumSize> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

bool verify(const Signature& signature, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(), key.data()) == 0;
}

Signature sign(std::string_view message, const SecretKey& key) {
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), key.data());
  return signature;
}

void key_pair_from_seed(const Bytes<kSeedSize>& seed, PublicKey& public_key, SecretKey& secret_key) {
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
}

bool scrypt(std::span<unsigned char> out, std::string_view password, const Bytes<kSaltSize>& salt,
            std::uint64_t opslimit, std::uint64_t memlimit) {
  start();
  if (memlimit > SIZE_MAX) return false;
  return crypto_pwhash_scryptsalsa208sha256(out.data(), out.size(), password.data(), password.size(), salt.data(),
                                            opslimit, std::size_t(memlimit)) == 0;
}

std::string to_base64(std::span<const unsigned char> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back(); // the NUL that ends it
  return text;
}

bool from_base64(std::string_view text, std::span<unsigned char> out) {
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return decoded == out.size() && end == text.data() + text.size();
}

bool same_secret(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<unsigned char> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

} // namespace mendro::crypto
