// The strict JSON reader that the metadata and the update's texts are read with: nlohmann's SAX
// parser in strict mode (RFC 8259, no comments, no trailing commas, one value), without the two
// liberties it takes (a leading byte-order mark, a NUL read as the end), its failures named as the
// metadata's are. A handler decides what shape the value must have and stops at the first event
// that does not fit it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace mendro {

class StrictJsonHandler : public nlohmann::json_sax<nlohmann::json> {
public:
  // The first reason the read stopped for.
  std::optional<Error> error;

  // Well-formedness errors: SyntaxError, or UnexpectedEndOfInput for a text that ends too early;
  // a number too large for the parser is UnexpectedToken, as a value of the wrong type.
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) override;

protected:
  // Records ERROR, unless one came first, and stops the read.
  bool stop(Error e) {
    if (!error) error = e;
    return false;
  }
  bool wrong_type() { return stop(Error::UnexpectedToken); }

private:
  friend Result<> read_strict_json(std::string_view text, StrictJsonHandler& handler);
  std::size_t text_size_ = 0;
};

// Feeds TEXT to HANDLER; the failure is the handler's reason, or SyntaxError.
Result<> read_strict_json(std::string_view text, StrictJsonHandler& handler);

// A JSON value as read, for texts whose shape is checked after reading: strings, numbers that are
// whole and not negative, objects (each member name once) and arrays; every other value (null,
// true, false, a negative or fractional number) is Other, which no reader of ours takes.
struct JsonValue {
  enum class Kind : std::uint8_t { String, Number, Other, Object, Array };
  Kind kind = Kind::Other;
  std::string text;                // String
  std::uint64_t number = 0;        // Number
  std::vector<std::string> names;  // Object: the members' names, in order
  std::vector<JsonValue> elements; // Object: the members' values, in the order of names; Array: its elements

  // The value of the member NAME of an object; nullptr when there is none.
  const JsonValue* member(std::string_view name) const;
};

// Reads TEXT as one JSON value nested at most MAX_DEPTH objects and arrays deep. A member name that
// occurs twice in one object is DuplicateField; a deeper value UnexpectedToken; the rest as
// read_strict_json.
Result<JsonValue> read_json_value(std::string_view text, std::size_t max_depth);

} // namespace mendro
