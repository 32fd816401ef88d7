/*
 * Makes a key pair from a random seed and key id and writes it as two files, the secret key first.
 * Existing files, an empty password and a failed encryption are all dealt with before the first
 * write, so those refusals leave no half of a pair behind.
 */
#include "pack/publish/keygen.hpp"

#include "core/directories.hpp"
#include "core/path_status.hpp"
#include "core/random.hpp"
#include "core/try.hpp"
#include "format/minisign.hpp"
#include "pack/file_io.hpp"
#include "pack/publish/key_files.hpp"
#include "pack/output/diagnostics.hpp"

namespace mendro::pack {

namespace {

PackResult<> check_free(const std::string& path) {
  if (path_status(path))
    return file_fail(path,
                     "already exists; choose another -o FILE, or --force to replace it (launchers packed "
                     "with its key take updates signed by it alone)");
  return {};
}

} // namespace

PackResult<> run_keygen(const KeygenOptions& options) {
  const std::string& secret_path = options.output;
  const std::string public_path = secret_path + ".pub";
  // Both paths are checked before any work: a leftover .pub file alone stops the run, before a
  // secret key without its matching public file is written.
  if (!options.force) {
    MENDRO_TRYV(check_free(secret_path));
    MENDRO_TRYV(check_free(public_path));
  }
  // The salt is drawn along with seed and id even for a key in the clear, where secret_key_file
  // gets a null pointer and does not see it.
  crypto::Bytes<crypto::kSeedSize> seed{};
  minisign::KeyId id{};
  minisign::Encryption encryption;
  for (std::span<unsigned char> bytes :
       {std::span<unsigned char>(seed), std::span<unsigned char>(id), std::span<unsigned char>(encryption.salt)})
    if (auto drawn = fill_random_bytes(bytes); !drawn)
      return pack_fail("cannot draw random bytes for the key: " + system_text(drawn.error()));
  const minisign::SecretKey key = minisign::make_secret_key(seed, id);
  // The seed is the key's whole secret and has done its work once the key is made.
  crypto::wipe(seed);

  std::string password;
  if (options.encrypt) {
    // Asked twice at a terminal, since a mistyped password would leave a key that nobody can open.
    // An empty variable and an empty input line both end in the refusal below.
    password = MENDRO_TRY(key_password(secret_path, /*confirm=*/true));
    if (password.empty())
      return file_fail(secret_path, "the password is empty; give one, or leave out --encrypt for a key in the clear");
    encryption.password = password;
  }
  auto secret_text = minisign::secret_key_file(key, options.encrypt ? &encryption : nullptr);
  // Wiped before the result is checked, so that a failed encryption clears the password too.
  crypto::wipe({reinterpret_cast<unsigned char*>(password.data()), password.size()});
  if (!secret_text)
    return file_fail(secret_path, "cannot encrypt the key: " + problem_text(secret_text.error()) +
                                      " (its key derivation takes 1 GiB of memory)");
  // Its directory made as needed; the key file itself is the user's alone.
  if (const auto slash = secret_path.rfind('/'); slash != std::string::npos && slash != 0)
    if (auto made = make_parents(secret_path.substr(0, slash)); !made)
      return file_fail(secret_path.substr(0, slash), "cannot make the directory", made.error());
  // The result is held back until the text is wiped; returning a failure straight away would skip
  // the wipe.
  auto written = write_file_beside(secret_path, *secret_text, 0600);
  crypto::wipe({reinterpret_cast<unsigned char*>(secret_text->data()), secret_text->size()});
  MENDRO_TRYV(written);
  MENDRO_TRYV(write_file_beside(public_path, minisign::public_key_file(key.public_key()), 0644));
  if (!options.quiet)
    print_info("wrote the secret key " + secret_path + (options.encrypt ? " (encrypted)" : "") +
               ", keep it secret, and the public key " + public_path + " (key id " + minisign::key_id_text(key.id) +
               "): pack with --update-key " + public_path + ", publish with --key " + secret_path);
  return {};
}

} // namespace mendro::pack
