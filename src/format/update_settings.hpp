// The update settings a launcher may carry, embedded at pack time as the item update_settings
// (format/embedded_items.h; a launcher packed without them has no such item at all): where its
// publisher publishes it, on which channel, and the keys a manifest must be signed with. Stored as
// one compact JSON object, members in this order:
//   {"url":"https://example.com/quarn","channel":"stable","keys":["RWQ...","RWR..."]}
// Members a later packer adds are passed over, so that an older launcher still reads the settings
// of a newer file.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/minisign.hpp"
#include "format/read_error.hpp"

namespace mendro {

struct UpdateSettings {
  std::string url;                       // the published directory: https://, http:// or file://, no final "/"
  std::string channel;                   // kDefaultChannel unless chosen
  std::vector<minisign::PublicKey> keys; // 1 to kMaxUpdateKeys, each id once
};

inline constexpr std::size_t kMaxUpdateKeys = 3;
inline constexpr std::string_view kDefaultChannel = "stable";
inline constexpr std::size_t kMaxUpdateUrl = 2048;
inline constexpr std::size_t kMaxChannelName = 64;
// The most an item of update settings can take, with the longest URL and every key.
inline constexpr std::size_t kMaxUpdateSettingsSize = 4096;

// A channel's name: 1 to kMaxChannelName letters, digits, ".", "_" or "-", starting with a letter or
// a digit ("stable", "beta", "1.x").
bool is_channel_name(std::string_view name);

enum class UrlScheme : std::uint8_t { Https, Http, File };

// The scheme of an update URL: "https://HOST[/PATH]" or "http://HOST[/PATH]", or
// "file:///ABSOLUTE/PATH"; printable ASCII without spaces, quotes, "<>\^`{|}", and without a query,
// a fragment or a final "/". nullopt for anything else.
std::optional<UrlScheme> update_url_scheme(std::string_view url);

// The URL of FILE in the published directory that BASE_URL names: BASE_URL "/" FILE.
std::string published_file_url(std::string_view base_url, std::string_view file);

// The item's bytes.
std::string update_settings_text(const UpdateSettings& settings);

// Reads an item of update settings: url, channel and keys must be there, and of their forms
// (read_error.hpp names the failures). At most kMaxUpdateSettingsSize bytes.
ReadResult<UpdateSettings> read_update_settings(std::string_view text);

} // namespace mendro
