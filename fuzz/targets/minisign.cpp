// The readers of minisign's files over arbitrary bytes: signature files, public keys and secret keys
// (as far as no password is needed: scrypt at the file's limits is not for a fuzzer). What reads
// must be written back to a text that reads the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "format/minisign.hpp"
#include "fuzz_check.hpp"

namespace {

namespace minisign = mendro::minisign;
using minisign::Problem;

void check_signature(std::string_view text) {
  auto signature = minisign::read_signature_file(text);
  if (!signature) {
    FUZZ_CHECK(signature.error() == Problem::Malformed || signature.error() == Problem::UnsupportedAlgorithm);
    return;
  }
  FUZZ_CHECK(text.size() <= minisign::kMaxSignatureFileSize);
  const std::string again = minisign::signature_file_text(*signature);
  auto reread = minisign::read_signature_file(again);
  FUZZ_CHECK(reread && minisign::signature_file_text(*reread) == again);
  FUZZ_CHECK(reread->trusted_comment == signature->trusted_comment && reread->key_id == signature->key_id);
  // Nothing an input holds makes it verify with a key it was not made with.
  const minisign::PublicKey key = minisign::make_secret_key({9}, signature->key_id).public_key();
  FUZZ_CHECK(!minisign::verify(*signature, text, {&key, 1}));
}

void check_keys(std::string_view text) {
  if (auto key = minisign::read_public_key(text)) {
    auto again = minisign::read_public_key(minisign::public_key_line(*key));
    FUZZ_CHECK(again && *again == *key);
    auto file = minisign::read_public_key(minisign::public_key_file(*key));
    FUZZ_CHECK(file && *file == *key);
  }
  auto encrypted = minisign::secret_key_is_encrypted(text);
  auto secret = minisign::read_secret_key(text, std::nullopt);
  if (encrypted && *encrypted) FUZZ_CHECK(!secret && secret.error() == Problem::NeedsPassword);
  if (secret) {
    FUZZ_CHECK(encrypted && !*encrypted);
    auto file = minisign::secret_key_file(*secret, nullptr);
    FUZZ_CHECK(file.has_value());
    auto reread = minisign::read_secret_key(*file, std::nullopt);
    FUZZ_CHECK(reread && reread->public_key() == secret->public_key());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_signature(text);
  check_keys(text);
  return 0;
}
