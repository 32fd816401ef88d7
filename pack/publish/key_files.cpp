/*
 * Turns key arguments and key files into minisign keys, and minisign's problems into the packer's
 * messages. A secret key file is read, asked whether it is encrypted, given a password from
 * key_password if so, and then opened; the buffers of its text and password are wiped before the
 * outcome is looked at.
 */
#include "pack/publish/key_files.hpp"

#include <cstdlib>

#include "core/secret_input.hpp"
#include "core/try.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

// As long a password as minisign reads.
constexpr std::size_t kMaxPassword = 1023;

// Tells a failed read from input that ended without a line. An empty line is neither: it comes
// back as an empty password, which run_keygen refuses for a new key.
PackResult<std::string> password_line(const std::string& key_path, std::string_view prompt) {
  auto line = read_secret_line(prompt, kMaxPassword);
  if (!line) return file_fail(key_path, "cannot read its password from standard input", line.error());
  if (!*line)
    return file_fail(key_path, "is encrypted: give its password in " + std::string(kKeyPasswordVariable) +
                                   " or on standard input");
  return std::move(**line);
}

} // namespace

std::string problem_text(minisign::Problem problem) {
  using minisign::Problem;
  switch (problem) {
    case Problem::Malformed: return "not in minisign's format";
    case Problem::UnsupportedAlgorithm: return "made with another algorithm than minisign's Ed25519";
    case Problem::NeedsPassword: return "encrypted, and no password was given";
    case Problem::WrongPassword: return "the password does not open it";
    case Problem::DamagedKey: return "damaged: its parts do not belong together";
    case Problem::KeyDerivationFailed: return "its password's key derivation cannot run here (not enough memory)";
    case Problem::UnknownKey: return "signed by another key";
    case Problem::BadSignature: return "the signature does not match the file";
    case Problem::BadTrustedComment: return "the signature of its trusted comment does not match";
  }
  // Reached only by a value outside the cases above; with no default there, a compiler can warn
  // when a new Problem lacks its text.
  return "not in minisign's format";
}

PackResult<std::string> key_password(const std::string& key_path, bool confirm) {
  // A variable that is set but empty counts as given: the result is an empty password, with no
  // prompt and no confirmation.
  if (const char* given = std::getenv(kKeyPasswordVariable)) return std::string(given);
  auto password = MENDRO_TRY(password_line(key_path, "Password for " + key_path + ": "));
  // Piped input gives the password once; the second prompt catches a typing mistake, which can
  // happen only at a terminal.
  if (confirm && input_is_terminal()) {
    auto again = MENDRO_TRY(password_line(key_path, "The same password again: "));
    if (again != password) return file_fail(key_path, "the two passwords differ");
  }
  return password;
}

PackResult<minisign::PublicKey> read_public_key_argument(std::string_view option, const std::string& argument) {
  const std::string named = std::string(option) + " " + argument;
  // The argument is tried as key text first, so a file is opened only when the argument itself is
  // not a key.
  if (auto key = minisign::read_public_key(argument)) return *key;
  auto text = read_file(argument);
  if (!text)
    return pack_fail(named + ": neither a public key's base64 line nor a file that can be read (" +
                     text.error().message + ")");
  auto key = minisign::read_public_key(*text);
  if (!key)
    return pack_fail(named + ": not a minisign public key (" + problem_text(key.error()) +
                     "); give the .pub file that mendro-pack keygen or minisign -G wrote, or its second line");
  return *key;
}

PackResult<minisign::SecretKey> read_secret_key_file(const std::string& path) {
  auto text = MENDRO_TRY(read_file(path));
  auto encrypted = minisign::secret_key_is_encrypted(text);
  if (!encrypted)
    return file_fail(path, "not a minisign secret key (" + problem_text(encrypted.error()) +
                               "); give the secret key file that mendro-pack keygen or minisign -G wrote");
  // Stays without a value for a key in the clear, which keeps "no password" apart from an empty
  // one.
  std::optional<std::string> password;
  if (*encrypted) password = MENDRO_TRY(key_password(path, /*confirm=*/false));
  auto key = minisign::read_secret_key(text, password);
  // Wiped ahead of the check on KEY, so that a key that does not open takes the same path.
  crypto::wipe({reinterpret_cast<unsigned char*>(text.data()), text.size()});
  if (password) crypto::wipe({reinterpret_cast<unsigned char*>(password->data()), password->size()});
  if (!key) return file_fail(path, "cannot open the secret key: " + problem_text(key.error()));
  return *key;
}

} // namespace mendro::pack
