#include "format/json_members.hpp"

#include <algorithm>

namespace mendro::json_members {

namespace {

ReadResult<const JsonValue*> member(const JsonValue& object, std::string_view prefix, std::string_view name,
                                    JsonValue::Kind kind) {
  const JsonValue* value = object.member(name);
  if (!value) return read_fail(Error::MissingField, std::string(prefix) + std::string(name));
  if (value->kind != kind) return read_fail(Error::UnexpectedToken, std::string(prefix) + std::string(name));
  return value;
}

} // namespace

ReadResult<std::string> string(const JsonValue& object, std::string_view prefix, std::string_view name) {
  auto value = member(object, prefix, name, JsonValue::Kind::String);
  if (!value) return std::unexpected(value.error());
  return (*value)->text;
}

ReadResult<std::uint64_t> number(const JsonValue& object, std::string_view prefix, std::string_view name) {
  auto value = member(object, prefix, name, JsonValue::Kind::Number);
  if (!value) return std::unexpected(value.error());
  return (*value)->number;
}

ReadResult<std::vector<minisign::PublicKey>> keys(const JsonValue& object, std::string_view prefix,
                                                  std::string_view name, std::size_t most) {
  const std::string path = std::string(prefix) + std::string(name);
  auto array = member(object, prefix, name, JsonValue::Kind::Array);
  if (!array) return std::unexpected(array.error());
  const auto& lines = (*array)->elements;
  if (lines.empty()) return read_fail(Error::MissingField, path);
  if (lines.size() > most) return read_fail(Error::ValueTooLong, path);
  std::vector<minisign::PublicKey> read;
  for (const JsonValue& line : lines) {
    if (line.kind != JsonValue::Kind::String) return read_fail(Error::UnexpectedToken, path);
    // The base64 line alone: not a .pub file's two lines.
    if (line.text.find_first_of("\r\n") != std::string::npos) return read_fail(Error::InvalidCharacter, path);
    auto key = minisign::read_public_key(line.text);
    if (!key) return read_fail(Error::InvalidCharacter, path);
    if (std::ranges::find(read, key->id, &minisign::PublicKey::id) != read.end())
      return read_fail(Error::DuplicateField, path);
    read.push_back(*key);
  }
  return read;
}

} // namespace mendro::json_members
