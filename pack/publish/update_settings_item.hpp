// The update settings a pack embeds, from --update-url, --update-key and --update-channel.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_error.hpp"

namespace mendro::pack {

// What the command line gave, checked for its form (a usage error otherwise): URL without its
// final "/"s, one of the URLs the update reads; 1 to 3 keys; a channel's name.
struct UpdateOptions {
  std::string url;
  std::vector<std::string> keys; // as given: base64 lines or .pub files
  std::string channel;
};

// The URL as the settings keep it: without the "/"s at its end. A usage error for one the update
// does not read.
PackResult<std::string> update_url_option(std::string_view url);

// The item's bytes, the keys read from their lines or files, each key once.
PackResult<std::string> update_settings_item(const UpdateOptions& options);

} // namespace mendro::pack
