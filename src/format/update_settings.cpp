#include "format/update_settings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "format/json_members.hpp"
#include "metadata/strict_json.hpp"

namespace mendro {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kFile = "file://";

bool url_character(char c) {
  return c > 0x20 && c < 0x7f && std::string_view("\"<>\\^`{|}?#").find(c) == std::string_view::npos;
}

} // namespace

bool is_channel_name(std::string_view name) {
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return !name.empty() && name.size() <= kMaxChannelName && plain(name.front()) &&
         std::ranges::all_of(name, [&](char c) { return plain(c) || c == '.' || c == '_' || c == '-'; });
}

std::optional<UrlScheme> update_url_scheme(std::string_view url) {
  if (url.size() > kMaxUpdateUrl || !std::ranges::all_of(url, url_character) || url.ends_with('/')) return std::nullopt;
  if (url.starts_with(kFile)) {
    const std::string_view path = url.substr(kFile.size());
    if (path.size() < 2 || path.front() != '/') return std::nullopt;
    return UrlScheme::File;
  }
  const bool https = url.starts_with(kHttps);
  if (!https && !url.starts_with(kHttp)) return std::nullopt;
  const std::string_view rest = url.substr(https ? kHttps.size() : kHttp.size());
  if (rest.empty() || rest.front() == '/') return std::nullopt; // no host
  return https ? UrlScheme::Https : UrlScheme::Http;
}

std::string published_file_url(std::string_view base_url, std::string_view file) {
  return std::string(base_url) + "/" + std::string(file);
}

std::string update_settings_text(const UpdateSettings& settings) {
  nlohmann::ordered_json text;
  text["url"] = settings.url;
  text["channel"] = settings.channel;
  text["keys"] = nlohmann::ordered_json::array();
  for (const auto& key : settings.keys) text["keys"].push_back(minisign::public_key_line(key));
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ReadResult<UpdateSettings> read_update_settings(std::string_view text) {
  if (text.size() > kMaxUpdateSettingsSize) return read_fail(Error::StreamTooLong);
  auto value = read_json_value(text, 2);
  if (!value) return read_fail(value.error());
  if (value->kind != JsonValue::Kind::Object) return read_fail(Error::UnexpectedToken);
  auto url = json_members::string(*value, "", "url");
  if (!url) return std::unexpected(url.error());
  if (!update_url_scheme(*url)) return read_fail(Error::InvalidCharacter, "url");
  auto channel = json_members::string(*value, "", "channel");
  if (!channel) return std::unexpected(channel.error());
  if (!is_channel_name(*channel)) return read_fail(Error::InvalidCharacter, "channel");
  auto keys = json_members::keys(*value, "", "keys", kMaxUpdateKeys);
  if (!keys) return std::unexpected(keys.error());
  return UpdateSettings{.url = std::move(*url), .channel = std::move(*channel), .keys = std::move(*keys)};
}

} // namespace mendro
