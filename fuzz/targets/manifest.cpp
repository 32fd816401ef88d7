// The readers of the update's JSON texts over arbitrary bytes: read_manifest, read_update_settings
// and open_signed_manifest. What reads must be of its forms and read back from its own text the
// same; open_signed_manifest, given bytes signed by an embedded key with the trusted comment that
// publish writes for them, takes exactly what read_manifest takes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/manifest.hpp"
#include "format/update_settings.hpp"
#include "fuzz_check.hpp"

namespace {

using mendro::Error;

bool is_read_error(Error e) {
  return e == Error::SyntaxError || e == Error::UnexpectedEndOfInput || e == Error::StreamTooLong ||
         e == Error::UnexpectedToken || e == Error::MissingField || e == Error::DuplicateField ||
         e == Error::InvalidCharacter || e == Error::InvalidVersion || e == Error::InvalidNumber ||
         e == Error::ValueTooLong;
}

const mendro::minisign::SecretKey& signing_key() {
  static const mendro::minisign::SecretKey key = mendro::minisign::make_secret_key({7}, {1, 2, 3, 4, 5, 6, 7, 8});
  return key;
}

void check_manifest(std::string_view text) {
  auto manifest = mendro::read_manifest(text);
  if (!manifest) {
    FUZZ_CHECK(is_read_error(manifest.error().error));
  } else {
    FUZZ_CHECK(text.size() <= mendro::kMaxManifestSize);
    FUZZ_CHECK(manifest->expires > manifest->published);
    FUZZ_CHECK(!manifest->targets.empty() && !manifest->keys.empty() && manifest->keys.size() <= mendro::kMaxUpdateKeys);
    for (const auto& target : manifest->targets) {
      FUZZ_CHECK(mendro::is_published_file_name(target.file) && target.size > 0 && target.sha256.size() == 64);
      FUZZ_CHECK(mendro::find_manifest_target(*manifest, target.target) != nullptr);
    }
    const std::string again = mendro::manifest_text(*manifest);
    auto reread = mendro::read_manifest(again);
    FUZZ_CHECK(reread && mendro::manifest_text(*reread) == again);
  }

  // Signed as publish signs: what opens is what reads.
  const std::string comment = manifest ? mendro::manifest_trusted_comment(*manifest) : "app:x";
  auto signature = mendro::minisign::sign(signing_key(), text, comment, "fuzz");
  FUZZ_CHECK(signature.has_value());
  const auto key = signing_key().public_key();
  auto opened = mendro::open_signed_manifest(text, mendro::minisign::signature_file_text(*signature), {&key, 1});
  FUZZ_CHECK(opened.has_value() == manifest.has_value());
  if (!opened)
    FUZZ_CHECK(opened.error().step == mendro::ManifestRefusal::Step::Manifest ||
               opened.error().step == mendro::ManifestRefusal::Step::TooLarge);
}

void check_settings(std::string_view text) {
  auto settings = mendro::read_update_settings(text);
  if (!settings) {
    FUZZ_CHECK(is_read_error(settings.error().error));
    return;
  }
  FUZZ_CHECK(mendro::update_url_scheme(settings->url).has_value() && mendro::is_channel_name(settings->channel));
  FUZZ_CHECK(!settings->keys.empty() && settings->keys.size() <= mendro::kMaxUpdateKeys);
  const std::string again = mendro::update_settings_text(*settings);
  auto reread = mendro::read_update_settings(again);
  FUZZ_CHECK(reread && mendro::update_settings_text(*reread) == again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_manifest(text);
  check_settings(text);
  return 0;
}
