// The packer's key files: public keys given to --update-key, secret keys given to publish, and the
// password of an encrypted one, in the packer's words.
#pragma once
#include <string>
#include <string_view>

#include "format/minisign.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// The variable an encrypted secret key's password may be given in, instead of on standard input.
inline constexpr const char* kKeyPasswordVariable = "MENDRO_KEY_PASSWORD";

// What is wrong with a key or signature file, in a few words.
std::string problem_text(minisign::Problem problem);

// The password for the secret key file KEY_PATH: the variable's value when it is set, otherwise the
// first line of standard input (asked for on a terminal without showing it, twice when CONFIRM).
PackResult<std::string> key_password(const std::string& key_path, bool confirm);

// OPTION's ARGUMENT: a public key's base64 line, or the path of a .pub file.
PackResult<minisign::PublicKey> read_public_key_argument(std::string_view option, const std::string& argument);

// The secret key file PATH, opened with its password (key_password) when it is encrypted.
PackResult<minisign::SecretKey> read_secret_key_file(const std::string& path);

} // namespace mendro::pack
