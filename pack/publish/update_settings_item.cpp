/*
 * Prepares the update settings packed into a launcher: the URL is trimmed and checked, the key
 * arguments are read, and both are rendered as text together with the channel.
 */
#include "pack/publish/update_settings_item.hpp"

#include <algorithm>

#include "core/try.hpp"
#include "format/update_settings.hpp"
#include "pack/publish/key_files.hpp"

namespace mendro::pack {

PackResult<std::string> update_url_option(std::string_view url) {
  std::string_view kept = url;
  while (kept.ends_with('/') && !kept.ends_with("://") && !kept.ends_with(":///")) kept.remove_suffix(1);
  if (!update_url_scheme(kept))
    return pack_fail(
        "--update-url wants the URL of the published directory, https://HOST/PATH (http:// for a "
        "mirror or a test, file:///PATH for a local one), without a query or spaces, not \"" +
        std::string(url) + "\"");
  return std::string(kept);
}

PackResult<std::string> update_settings_item(const UpdateOptions& options) {
  UpdateSettings settings{.url = options.url, .channel = options.channel, .keys = {}};
  for (const auto& argument : options.keys) {
    auto key = MENDRO_TRY(read_public_key_argument("--update-key", argument));
    // Keys are matched by id alone, so the same key given once as a line and once as a file is
    // found. The order given is kept, and publish compares it.
    if (std::ranges::find(settings.keys, key.id, &minisign::PublicKey::id) != settings.keys.end())
      return pack_fail("--update-key " + argument + ": the key " + minisign::key_id_text(key.id) +
                       " is given twice; give each key once");
    settings.keys.push_back(key);
  }
  return update_settings_text(settings);
}

} // namespace mendro::pack
