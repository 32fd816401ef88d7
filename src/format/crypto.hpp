// The few primitives of libsodium that keys and signatures are made of: BLAKE2b, Ed25519, scrypt and
// base64. This pair is the only code that includes libsodium's headers, so that the packer (linked
// with Debian's libsodium) and the launcher (linked with a musl build of it) run the same calls.
// Nothing here touches the system on its own; libsodium is started (which reads the processor's
// features and seeds its random source) only by scrypt, which a launcher never runs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mendro::crypto {

template <std::size_t N>
using Bytes = std::array<unsigned char, N>;

inline constexpr std::size_t kPublicKeySize = 32; // Ed25519
inline constexpr std::size_t kSecretKeySize = 64; // Ed25519: the seed, then the public key
inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPrehashSize = 64;  // BLAKE2b-512, what a prehashed signature signs
inline constexpr std::size_t kChecksumSize = 32; // BLAKE2b-256
inline constexpr std::size_t kSaltSize = 32;     // scrypt's
// scrypt's work for a password-protected secret key, as minisign sets it when it encrypts one: about
// a second and 1 GiB of memory, on purpose.
inline constexpr std::uint64_t kScryptOpsLimit = 33554432;
inline constexpr std::uint64_t kScryptMemLimit = 1073741824;

using PublicKey = Bytes<kPublicKeySize>;
using SecretKey = Bytes<kSecretKeySize>;
using Signature = Bytes<kSignatureSize>;

// BLAKE2b of DATA with a 64-byte digest.
Bytes<kPrehashSize> blake2b_512(std::string_view data);

// BLAKE2b of the PARTS one after another, with a 32-byte digest.
Bytes<kChecksumSize> blake2b_256(std::span<const std::string_view> parts);

// Whether SIGNATURE is KEY's Ed25519 signature of MESSAGE.
bool verify(const Signature& signature, std::string_view message, const PublicKey& key);

// KEY's Ed25519 signature of MESSAGE (deterministic: the same inputs give the same signature).
Signature sign(std::string_view message, const SecretKey& key);

// The Ed25519 key pair that SEED determines.
void key_pair_from_seed(const Bytes<kSeedSize>& seed, PublicKey& public_key, SecretKey& secret_key);

// scrypt (salsa20/8, SHA-256) of PASSWORD and SALT with libsodium's OPSLIMIT and MEMLIMIT, filling
// OUT: the stream that encrypts a minisign secret key. False when it cannot run (the memory it needs
// cannot be had, or the limits are out of range).
bool scrypt(std::span<unsigned char> out, std::string_view password, const Bytes<kSaltSize>& salt,
            std::uint64_t opslimit, std::uint64_t memlimit);

// BYTES in base64 (the standard alphabet, padded).
std::string to_base64(std::span<const unsigned char> bytes);

// Whether TEXT is, in its whole length, the padded standard base64 of exactly OUT.size() bytes,
// which then fill OUT.
bool from_base64(std::string_view text, std::span<unsigned char> out);

// Whether A and B hold the same bytes, in a time that does not depend on where they differ.
bool same_secret(std::span<const unsigned char> a, std::span<const unsigned char> b);

// Overwrites BYTES with zeros in a way the compiler does not drop.
void wipe(std::span<unsigned char> bytes);

} // namespace mendro::crypto
