#include "format/minisign.hpp"

#include <algorithm>
#include <cstring>

namespace mendro::minisign {

namespace {

constexpr std::string_view kAlgorithm = "Ed";          // Ed25519: keys, and the legacy signature
constexpr std::string_view kPrehashedAlgorithm = "ED"; // Ed25519 over BLAKE2b-512 of the file
constexpr std::string_view kScrypt = "Sc";
constexpr std::string_view kNoDerivation{"\0\0", 2};
constexpr std::string_view kChecksumAlgorithm = "B2";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The bytes behind the base64 lines.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + crypto::kPublicKeySize;
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto::kSignatureSize;
// Secret key: algorithm, derivation, checksum algorithm, salt, two limits, then the part that is
// encrypted: key id, secret key, checksum.
constexpr std::size_t kSaltAt = 6;
constexpr std::size_t kOpsLimitAt = kSaltAt + crypto::kSaltSize;
constexpr std::size_t kMemLimitAt = kOpsLimitAt + 8;
constexpr std::size_t kKeyIdAt = kMemLimitAt + 8;
constexpr std::size_t kKeyAt = kKeyIdAt + 8;
constexpr std::size_t kChecksumAt = kKeyAt + crypto::kSecretKeySize;
constexpr std::size_t kSecretKeyBytes = kChecksumAt + crypto::kChecksumSize;
constexpr std::size_t kEncryptedBytes = kSecretKeyBytes - kKeyIdAt;

// Wipes a buffer of secret bytes when it goes.
template <std::size_t N>
struct SecretBytes {
  crypto::Bytes<N> bytes{};
  ~SecretBytes() { crypto::wipe(bytes); }
};

std::string_view view(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

void store_le64(unsigned char* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Takes the next line off TEXT, without its LF or CR LF; nullopt when TEXT is empty.
std::optional<std::string_view> next_line(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const auto lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A comment's text: one line without NULs (which minisign, reading C strings, would cut it at).
bool plain_comment(std::string_view text, std::size_t limit) {
  return text.size() <= limit && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

crypto::Bytes<crypto::kChecksumSize> checksum(const KeyId& id, const crypto::SecretKey& key) {
  const std::string_view parts[] = {kAlgorithm, view(id), view(key)};
  return crypto::blake2b_256(parts);
}

// Whether the secret key's public half is the one its seed makes.
bool halves_agree(const crypto::SecretKey& key) {
  SecretBytes<crypto::kSeedSize> seed;
  std::copy_n(key.begin(), seed.bytes.size(), seed.bytes.begin());
  crypto::PublicKey public_key{};
  SecretBytes<crypto::kSecretKeySize> again;
  crypto::key_pair_from_seed(seed.bytes, public_key, again.bytes);
  return crypto::same_secret(again.bytes, key);
}

// XORs the part of a secret key that the password protects with scrypt's stream of it.
bool apply_password(crypto::Bytes<kSecretKeyBytes>& bytes, std::string_view password) {
  crypto::Bytes<crypto::kSaltSize> salt{};
  std::copy_n(bytes.begin() + kSaltAt, salt.size(), salt.begin());
  SecretBytes<kEncryptedBytes> stream;
  if (!crypto::scrypt(stream.bytes, password, salt, load_le64(&bytes[kOpsLimitAt]), load_le64(&bytes[kMemLimitAt])))
    return false;
  for (std::size_t i = 0; i < kEncryptedBytes; ++i) bytes[kKeyIdAt + i] ^= stream.bytes[i];
  return true;
}

// Decodes a secret key file's base64 line into BYTES and checks its algorithms: whether the key is
// encrypted.
Read<bool> decode_secret_key(std::string_view text, crypto::Bytes<kSecretKeyBytes>& bytes) {
  if (!next_line(text)) return std::unexpected(Problem::Malformed);
  const auto line = next_line(text);
  if (!line || !text.empty() || !crypto::from_base64(*line, bytes)) return std::unexpected(Problem::Malformed);
  const std::string_view all = view(bytes);
  const std::string_view derivation = all.substr(2, 2);
  if (all.substr(0, 2) != kAlgorithm || all.substr(4, 2) != kChecksumAlgorithm ||
      (derivation != kScrypt && derivation != kNoDerivation))
    return std::unexpected(Problem::UnsupportedAlgorithm);
  return derivation == kScrypt;
}

} // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::uint64_t value = load_le64(id.data());
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::string public_key_line(const PublicKey& key) {
  crypto::Bytes<kPublicKeyBytes> bytes{};
  std::memcpy(bytes.data(), kAlgorithm.data(), 2);
  std::copy(key.id.begin(), key.id.end(), bytes.begin() + 2);
  std::copy(key.key.begin(), key.key.end(), bytes.begin() + 10);
  return crypto::to_base64(bytes);
}

std::string public_key_file(const PublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + key_id_text(key.id) + "\n" + public_key_line(key) +
         "\n";
}

Read<PublicKey> read_public_key(std::string_view text) {
  std::string_view rest = text;
  auto first = next_line(rest);
  if (!first) return std::unexpected(Problem::Malformed);
  std::string_view line = *first;
  if (!rest.empty()) { // a .pub file: the comment line, then the key's
    auto second = next_line(rest);
    if (!second || !rest.empty()) return std::unexpected(Problem::Malformed);
    line = *second;
  }
  crypto::Bytes<kPublicKeyBytes> bytes{};
  if (!crypto::from_base64(line, bytes)) return std::unexpected(Problem::Malformed);
  if (view(bytes).substr(0, 2) != kAlgorithm) return std::unexpected(Problem::UnsupportedAlgorithm);
  PublicKey key;
  std::copy_n(bytes.begin() + 2, key.id.size(), key.id.begin());
  std::copy_n(bytes.begin() + 10, key.key.size(), key.key.begin());
  return key;
}

PublicKey SecretKey::public_key() const {
  PublicKey pk{.id = id};
  std::copy_n(key.begin() + crypto::kSeedSize, pk.key.size(), pk.key.begin());
  return pk;
}

SecretKey make_secret_key(const crypto::Bytes<crypto::kSeedSize>& seed, const KeyId& id) {
  SecretKey key;
  key.id = id;
  crypto::PublicKey public_key{};
  crypto::key_pair_from_seed(seed, public_key, key.key);
  return key;
}

Read<bool> secret_key_is_encrypted(std::string_view text) {
  SecretBytes<kSecretKeyBytes> decoded;
  return decode_secret_key(text, decoded.bytes);
}

Read<SecretKey> read_secret_key(std::string_view text, std::optional<std::string_view> password) {
  SecretBytes<kSecretKeyBytes> decoded;
  auto& bytes = decoded.bytes;
  const auto encrypted = decode_secret_key(text, bytes);
  if (!encrypted) return std::unexpected(encrypted.error());
  if (*encrypted) {
    if (!password) return std::unexpected(Problem::NeedsPassword);
    if (!apply_password(bytes, *password)) return std::unexpected(Problem::KeyDerivationFailed);
  }
  SecretKey key;
  std::copy_n(bytes.begin() + kKeyIdAt, key.id.size(), key.id.begin());
  std::copy_n(bytes.begin() + kKeyAt, key.key.size(), key.key.begin());
  const std::span<const unsigned char> stored(bytes.data() + kChecksumAt, crypto::kChecksumSize);
  // minisign -G -W leaves the checksum of a key in the clear all zeros; any other is checked.
  const bool unchecked =
      !*encrypted && std::all_of(stored.begin(), stored.end(), [](unsigned char b) { return b == 0; });
  if (!unchecked && !crypto::same_secret(checksum(key.id, key.key), stored))
    return std::unexpected(*encrypted ? Problem::WrongPassword : Problem::DamagedKey);
  if (!halves_agree(key.key)) return std::unexpected(Problem::DamagedKey);
  return key;
}

Read<std::string> secret_key_file(const SecretKey& key, const Encryption* encryption) {
  SecretBytes<kSecretKeyBytes> encoded;
  auto& bytes = encoded.bytes;
  std::memcpy(&bytes[0], kAlgorithm.data(), 2);
  std::memcpy(&bytes[2], (encryption ? kScrypt : kNoDerivation).data(), 2);
  std::memcpy(&bytes[4], kChecksumAlgorithm.data(), 2);
  if (encryption) {
    std::copy(encryption->salt.begin(), encryption->salt.end(), bytes.begin() + kSaltAt);
    store_le64(&bytes[kOpsLimitAt], crypto::kScryptOpsLimit);
    store_le64(&bytes[kMemLimitAt], crypto::kScryptMemLimit);
  }
  std::copy(key.id.begin(), key.id.end(), bytes.begin() + kKeyIdAt);
  std::copy(key.key.begin(), key.key.end(), bytes.begin() + kKeyAt);
  const auto sum = checksum(key.id, key.key);
  std::copy(sum.begin(), sum.end(), bytes.begin() + kChecksumAt);
  if (encryption && !apply_password(bytes, encryption->password)) return std::unexpected(Problem::KeyDerivationFailed);
  return std::string(kUntrustedPrefix) + (encryption ? "mendro-pack encrypted secret key" : "mendro-pack secret key") +
         "\n" + crypto::to_base64(bytes) + "\n";
}

Read<SignatureFile> read_signature_file(std::string_view text) {
  if (text.size() > kMaxSignatureFileSize) return std::unexpected(Problem::Malformed);
  const auto untrusted = next_line(text);
  const auto signature_line = next_line(text);
  const auto trusted = next_line(text);
  const auto global_line = next_line(text);
  if (!global_line || !text.empty() || !untrusted->starts_with(kUntrustedPrefix) ||
      !trusted->starts_with(kTrustedPrefix))
    return std::unexpected(Problem::Malformed);
  SignatureFile file{.untrusted_comment = std::string(untrusted->substr(kUntrustedPrefix.size())),
                     .trusted_comment = std::string(trusted->substr(kTrustedPrefix.size()))};
  if (!plain_comment(file.untrusted_comment, kMaxUntrustedComment) ||
      !plain_comment(file.trusted_comment, kMaxTrustedComment))
    return std::unexpected(Problem::Malformed);
  crypto::Bytes<kSignatureBytes> bytes{};
  if (!crypto::from_base64(*signature_line, bytes) || !crypto::from_base64(*global_line, file.global_signature))
    return std::unexpected(Problem::Malformed);
  const std::string_view algorithm = view(bytes).substr(0, 2);
  if (algorithm != kPrehashedAlgorithm && algorithm != kAlgorithm)
    return std::unexpected(Problem::UnsupportedAlgorithm);
  file.prehashed = algorithm == kPrehashedAlgorithm;
  std::copy_n(bytes.begin() + 2, file.key_id.size(), file.key_id.begin());
  std::copy_n(bytes.begin() + 10, file.signature.size(), file.signature.begin());
  return file;
}

std::string signature_file_text(const SignatureFile& signature) {
  crypto::Bytes<kSignatureBytes> bytes{};
  std::memcpy(bytes.data(), (signature.prehashed ? kPrehashedAlgorithm : kAlgorithm).data(), 2);
  std::copy(signature.key_id.begin(), signature.key_id.end(), bytes.begin() + 2);
  std::copy(signature.signature.begin(), signature.signature.end(), bytes.begin() + 10);
  return std::string(kUntrustedPrefix) + signature.untrusted_comment + "\n" + crypto::to_base64(bytes) + "\n" +
         std::string(kTrustedPrefix) + signature.trusted_comment + "\n" +
         crypto::to_base64(signature.global_signature) + "\n";
}

Read<SignatureFile> sign(const SecretKey& key, std::string_view message, std::string_view trusted_comment,
                         std::string_view untrusted_comment) {
  if (!plain_comment(trusted_comment, kMaxTrustedComment) || !plain_comment(untrusted_comment, kMaxUntrustedComment))
    return std::unexpected(Problem::Malformed);
  SignatureFile file{.untrusted_comment = std::string(untrusted_comment),
                     .prehashed = true,
                     .key_id = key.id,
                     .trusted_comment = std::string(trusted_comment)};
  const auto prehash = crypto::blake2b_512(message);
  file.signature = crypto::sign(view(prehash), key.key);
  file.global_signature = crypto::sign(std::string(view(file.signature)) + file.trusted_comment, key.key);
  return file;
}

Read<const PublicKey*> verify(const SignatureFile& signature, std::string_view message,
                              std::span<const PublicKey> keys) {
  const auto key = std::ranges::find(keys, signature.key_id, &PublicKey::id);
  if (key == keys.end()) return std::unexpected(Problem::UnknownKey);
  const auto prehash = signature.prehashed ? crypto::blake2b_512(message) : crypto::Bytes<crypto::kPrehashSize>{};
  if (!crypto::verify(signature.signature, signature.prehashed ? view(prehash) : message, key->key))
    return std::unexpected(Problem::BadSignature);
  if (!crypto::verify(signature.global_signature, std::string(view(signature.signature)) + signature.trusted_comment,
                      key->key))
    return std::unexpected(Problem::BadTrustedComment);
  return &*key;
}

} // namespace mendro::minisign
