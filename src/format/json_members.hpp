// The members of the update's JSON objects, read with the failures of read_error.hpp, each naming
// the member as PREFIX followed by its name ("targets.x86_64-linux." "sha256").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/minisign.hpp"
#include "format/read_error.hpp"
#include "metadata/strict_json.hpp"

namespace mendro::json_members {

// The string member NAME of OBJECT (MissingField, UnexpectedToken).
ReadResult<std::string> string(const JsonValue& object, std::string_view prefix, std::string_view name);

// The whole, non-negative number member NAME of OBJECT (MissingField, UnexpectedToken).
ReadResult<std::uint64_t> number(const JsonValue& object, std::string_view prefix, std::string_view name);

// The member NAME of OBJECT: an array of 1 to MOST public keys in their base64 lines, each key id once
// (MissingField, UnexpectedToken, ValueTooLong, InvalidCharacter, DuplicateField).
ReadResult<std::vector<minisign::PublicKey>> keys(const JsonValue& object, std::string_view prefix,
                                                  std::string_view name, std::size_t most);

} // namespace mendro::json_members
