// Keys and signatures in minisign's formats, so that publishers sign with the keys and tools they
// already have and `minisign -V` checks what mendro signs:
//   public key     "untrusted comment: ..." line, then base64 of "Ed", the 8-byte key id and the
//                  32-byte Ed25519 key (a .pub file, or that base64 line alone)
//   secret key     "untrusted comment: ..." line, then base64 of "Ed", the key derivation ("Sc" for
//                  scrypt, two NULs for none), "B2", the scrypt salt and limits, and the key id,
//                  the 64-byte secret key and its BLAKE2b-256 checksum, those three XORed with the
//                  scrypt stream of the password when the key is encrypted
//   signature      four lines: "untrusted comment: ...", base64 of the algorithm ("ED": Ed25519
//                  over BLAKE2b-512 of the file; "Ed", the legacy form: over the file itself), the
//                  key id and the signature; "trusted comment: ..."; base64 of the global signature,
//                  Ed25519 over the signature and the trusted comment's text
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/crypto.hpp"

namespace mendro::minisign {

using KeyId = std::array<unsigned char, 8>;

// What is wrong with a key, a signature file or a signature.
enum class Problem : std::uint8_t {
  Malformed,            // not the lines and base64 of such a file, or a comment too long
  UnsupportedAlgorithm, // another signature algorithm, key derivation or checksum than minisign's
  NeedsPassword,        // an encrypted secret key, and no password given
  WrongPassword,        // an encrypted secret key whose checksum does not match: wrong password
  DamagedKey,           // a secret key whose parts do not belong together
  KeyDerivationFailed,  // scrypt could not run for the key's limits (memory)
  UnknownKey,           // signed by a key that is not among the keys given
  BadSignature,         // the signature does not verify over the file
  BadTrustedComment,    // the global signature does not verify over the trusted comment
};

template <typename T>
using Read = std::expected<T, Problem>;

// The key id as minisign prints it: the 8 bytes as a little-endian number in upper-case
// hexadecimal, without leading zeros ("4E16535C2DFB3382").
std::string key_id_text(const KeyId& id);

struct PublicKey {
  KeyId id{};
  crypto::PublicKey key{};
  bool operator==(const PublicKey&) const = default;
};

// The base64 line of a public key ("RW..."), as `minisign -P` takes it.
std::string public_key_line(const PublicKey& key);

// A .pub file: "untrusted comment: minisign public key <ID>", then the base64 line, each ending in
// a line feed.
std::string public_key_file(const PublicKey& key);

// A public key from the text of a .pub file (its comment line, then the base64 line) or from the
// base64 line alone; a final line feed (or CR LF) may follow. Malformed or UnsupportedAlgorithm.
Read<PublicKey> read_public_key(std::string_view text);

// A secret key in the clear. Its bytes are wiped when it goes.
struct SecretKey {
  KeyId id{};
  crypto::SecretKey key{}; // Ed25519: the seed, then the public key
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { crypto::wipe(key); }
  PublicKey public_key() const;
};

// The key pair that SEED makes, under the key id ID; the caller draws both from a random source.
SecretKey make_secret_key(const crypto::Bytes<crypto::kSeedSize>& seed, const KeyId& id);

// Whether the secret key file TEXT holds an encrypted key (which then needs a password to read).
Read<bool> secret_key_is_encrypted(std::string_view text);

// The key of a secret key file: as `minisign -G -W` writes it, or encrypted with a password, which
// PASSWORD then gives (NeedsPassword without it; WrongPassword when it does not open the key). A key
// in the clear is checked against its checksum, when it has one, and its seed against its public
// half (DamagedKey).
Read<SecretKey> read_secret_key(std::string_view text, std::optional<std::string_view> password);

// How a secret key file is encrypted: scrypt of PASSWORD over SALT (drawn from a random source by the
// caller) at minisign's limits.
struct Encryption {
  std::string_view password;
  crypto::Bytes<crypto::kSaltSize> salt{};
};

// A secret key file for KEY: unencrypted without ENCRYPTION (minisign reads it with -W), encrypted
// with it. KeyDerivationFailed when scrypt cannot run.
Read<std::string> secret_key_file(const SecretKey& key, const Encryption* encryption);

// The longest comments minisign writes and reads (without their prefixes).
inline constexpr std::size_t kMaxUntrustedComment = 1003;
inline constexpr std::size_t kMaxTrustedComment = 8173;
// The largest signature file there can be: four lines at their longest, with CR LF line ends.
inline constexpr std::size_t kMaxSignatureFileSize = 16 * 1024;

struct SignatureFile {
  std::string untrusted_comment; // without "untrusted comment: "
  bool prehashed = true;         // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  crypto::Signature signature{};
  std::string trusted_comment; // without "trusted comment: "
  crypto::Signature global_signature{};
};

// Reads a .minisig file's four lines (LF or CR LF line ends; the last line feed may be missing;
// nothing may follow). Malformed (a file over kMaxSignatureFileSize too) or UnsupportedAlgorithm.
Read<SignatureFile> read_signature_file(std::string_view text);

// The .minisig file's text, each line ending in a line feed.
std::string signature_file_text(const SignatureFile& signature);

// KEY's prehashed signature of MESSAGE with the two comments, which must be single lines no longer
// than the limits above (Malformed otherwise).
Read<SignatureFile> sign(const SecretKey& key, std::string_view message, std::string_view trusted_comment,
                         std::string_view untrusted_comment);

// The key of KEYS that made SIGNATURE over MESSAGE: the one whose id the signature names, which must
// verify both the signature over MESSAGE and the global signature over the trusted comment.
// UnknownKey, BadSignature or BadTrustedComment.
Read<const PublicKey*> verify(const SignatureFile& signature, std::string_view message,
                              std::span<const PublicKey> keys);

} // namespace mendro::minisign
