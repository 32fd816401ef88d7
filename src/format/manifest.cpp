#include "format/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "format/json_members.hpp"
#include "format/update_settings.hpp"
#include "metadata/strict_json.hpp"
#include "metadata/version.hpp"

namespace mendro {

namespace {

// The manifest's object, the targets' object and each target's.
constexpr std::size_t kManifestDepth = 3;
constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kDigestDigits = 64;

bool is_digest(std::string_view text) {
  return text.size() == kDigestDigits &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

ReadResult<ManifestTarget> read_target(const std::string& name, const JsonValue& entry) {
  const std::string prefix = "targets." + name + ".";
  if (entry.kind != JsonValue::Kind::Object) return read_fail(Error::UnexpectedToken, "targets." + name);
  auto file = json_members::string(entry, prefix, "file");
  if (!file) return std::unexpected(file.error());
  if (!is_published_file_name(*file)) return read_fail(Error::InvalidCharacter, prefix + "file");
  auto size = json_members::number(entry, prefix, "size");
  if (!size) return std::unexpected(size.error());
  if (*size == 0) return read_fail(Error::InvalidNumber, prefix + "size");
  auto sha256 = json_members::string(entry, prefix, "sha256");
  if (!sha256) return std::unexpected(sha256.error());
  if (!is_digest(*sha256)) return read_fail(Error::InvalidCharacter, prefix + "sha256");
  return ManifestTarget{.target = name, .file = std::move(*file), .size = *size, .sha256 = std::move(*sha256)};
}

ReadResult<std::vector<ManifestTarget>> read_targets(const JsonValue& manifest) {
  const JsonValue* targets = manifest.member("targets");
  if (!targets) return read_fail(Error::MissingField, "targets");
  if (targets->kind != JsonValue::Kind::Object) return read_fail(Error::UnexpectedToken, "targets");
  if (targets->names.empty()) return read_fail(Error::MissingField, "targets");
  std::vector<ManifestTarget> read;
  for (std::size_t i = 0; i < targets->names.size(); ++i) {
    if (!is_published_file_name(targets->names[i])) return read_fail(Error::InvalidCharacter, "targets");
    auto target = read_target(targets->names[i], targets->elements[i]);
    if (!target) return std::unexpected(target.error());
    read.push_back(std::move(*target));
  }
  return read;
}

// The value of the field NAME in a trusted comment: "NAME:VALUE" between tabs; nullopt when it is
// missing or there more than once.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> found;
  for (std::size_t at = 0; at <= comment.size();) {
    const auto tab = std::min(comment.find('\t', at), comment.size());
    const std::string_view field = comment.substr(at, tab - at);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      if (found) return std::nullopt;
      found = field.substr(name.size() + 1);
    }
    at = tab + 1;
  }
  return found;
}

} // namespace

std::string published_launcher_name(std::string_view app, std::string_view target) {
  return std::string(app) + "-" + std::string(target);
}

bool is_published_file_name(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  };
  return !name.empty() && name.size() <= kMaxFileName && name.front() != '.' && std::ranges::all_of(name, allowed);
}

std::string manifest_text(const Manifest& manifest) {
  nlohmann::ordered_json text;
  text["app"] = manifest.app;
  text["version"] = manifest.version;
  text["channel"] = manifest.channel;
  text["sequence"] = manifest.sequence;
  text["published"] = manifest.published;
  text["expires"] = manifest.expires;
  std::vector<const ManifestTarget*> targets;
  for (const auto& target : manifest.targets) targets.push_back(&target);
  std::ranges::sort(targets, {}, &ManifestTarget::target);
  text["targets"] = nlohmann::ordered_json::object();
  for (const ManifestTarget* target : targets) {
    nlohmann::ordered_json entry;
    entry["file"] = target->file;
    entry["size"] = target->size;
    entry["sha256"] = target->sha256;
    text["targets"][target->target] = std::move(entry);
  }
  text["keys"] = nlohmann::ordered_json::array();
  for (const auto& key : manifest.keys) text["keys"].push_back(minisign::public_key_line(key));
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ReadResult<Manifest> read_manifest(std::string_view text) {
  if (text.size() > kMaxManifestSize) return read_fail(Error::StreamTooLong);
  auto value = read_json_value(text, kManifestDepth);
  if (!value) return read_fail(value.error());
  if (value->kind != JsonValue::Kind::Object) return read_fail(Error::UnexpectedToken);
  Manifest manifest;
  for (auto [name, field] : {std::pair{"app", &manifest.app}, std::pair{"version", &manifest.version},
                             std::pair{"channel", &manifest.channel}}) {
    auto read = json_members::string(*value, "", name);
    if (!read) return std::unexpected(read.error());
    *field = std::move(*read);
  }
  if (manifest.app.empty() || has_control_characters(manifest.app)) return read_fail(Error::InvalidCharacter, "app");
  if (!parse_app_version(manifest.version)) return read_fail(Error::InvalidVersion, "version");
  if (!is_channel_name(manifest.channel)) return read_fail(Error::InvalidCharacter, "channel");
  for (auto [name, field] : {std::pair{"sequence", &manifest.sequence}, std::pair{"published", &manifest.published},
                             std::pair{"expires", &manifest.expires}}) {
    auto read = json_members::number(*value, "", name);
    if (!read) return std::unexpected(read.error());
    *field = *read;
  }
  if (manifest.expires <= manifest.published) return read_fail(Error::InvalidNumber, "expires");
  auto targets = read_targets(*value);
  if (!targets) return std::unexpected(targets.error());
  manifest.targets = std::move(*targets);
  auto keys = json_members::keys(*value, "", "keys", kMaxUpdateKeys);
  if (!keys) return std::unexpected(keys.error());
  manifest.keys = std::move(*keys);
  return manifest;
}

const ManifestTarget* find_manifest_target(const Manifest& manifest, std::string_view target) {
  const auto found = std::ranges::find(manifest.targets, target, &ManifestTarget::target);
  return found == manifest.targets.end() ? nullptr : &*found;
}

std::string manifest_trusted_comment(const Manifest& manifest) {
  return "timestamp:" + std::to_string(manifest.published) + "\tfile:" + std::string(published::kManifest) +
         "\tapp:" + manifest.app + "\tversion:" + manifest.version + "\tchannel:" + manifest.channel +
         "\tsequence:" + std::to_string(manifest.sequence);
}

std::string_view trusted_comment_disagreement(std::string_view trusted_comment, const Manifest& manifest) {
  const std::string sequence = std::to_string(manifest.sequence);
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"app", manifest.app},
                             {"version", manifest.version},
                             {"channel", manifest.channel},
                             {"sequence", sequence}}) {
    const auto given = comment_field(trusted_comment, name);
    if (!given || *given != value) return name;
  }
  return {};
}

std::expected<SignedManifest, ManifestRefusal> open_signed_manifest(std::string_view manifest_bytes,
                                                                    std::string_view signature_text,
                                                                    std::span<const minisign::PublicKey> keys) {
  using Step = ManifestRefusal::Step;
  if (manifest_bytes.size() > kMaxManifestSize) return std::unexpected(ManifestRefusal{.step = Step::TooLarge});
  auto signature = minisign::read_signature_file(signature_text);
  if (!signature)
    return std::unexpected(ManifestRefusal{.step = Step::Signature, .signature_problem = signature.error()});
  auto signer = minisign::verify(*signature, manifest_bytes, keys);
  if (!signer)
    return std::unexpected(
        ManifestRefusal{.step = Step::Signature, .signature_problem = signer.error(), .key_id = signature->key_id});
  auto manifest = read_manifest(manifest_bytes);
  if (!manifest)
    return std::unexpected(
        ManifestRefusal{.step = Step::Manifest, .key_id = signature->key_id, .manifest_error = manifest.error()});
  if (const auto member = trusted_comment_disagreement(signature->trusted_comment, *manifest); !member.empty())
    return std::unexpected(
        ManifestRefusal{.step = Step::TrustedComment, .key_id = signature->key_id, .member = member});
  return SignedManifest{.manifest = std::move(*manifest), .signer = **signer, .signature = std::move(*signature)};
}

bool accepts_new_keys(std::span<const minisign::PublicKey> running, const Manifest& manifest,
                      std::span<const minisign::PublicKey> new_keys) {
  return std::ranges::all_of(new_keys, [&](const minisign::PublicKey& key) {
    return std::ranges::find(running, key) != running.end() ||
           std::ranges::find(manifest.keys, key) != manifest.keys.end();
  });
}

} // namespace mendro
