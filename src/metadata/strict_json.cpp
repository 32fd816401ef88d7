#include "metadata/strict_json.hpp"

#include "core/try.hpp"

namespace mendro {

namespace {

// nlohmann's out_of_range id for a number too large for a double ("number overflow parsing"):
// the token itself was a well-formed number.
constexpr int kNumberOverflowId = 406;

// Builds the value, each container on a stack of the ones open.
class ValueHandler final : public StrictJsonHandler {
public:
  explicit ValueHandler(std::size_t max_depth) : max_depth_(max_depth) {}

  JsonValue root;

  bool null() override { return add(JsonValue{}); }
  bool boolean(bool) override { return add(JsonValue{}); }
  bool number_integer(number_integer_t) override { return add(JsonValue{}); }
  bool number_unsigned(number_unsigned_t value) override {
    JsonValue number = of(JsonValue::Kind::Number);
    number.number = value;
    return add(std::move(number));
  }
  bool number_float(number_float_t, const string_t&) override { return add(JsonValue{}); }
  bool binary(binary_t&) override { return add(JsonValue{}); } // never produced for JSON input
  bool string(string_t& value) override {
    JsonValue text = of(JsonValue::Kind::String);
    text.text = std::move(value);
    return add(std::move(text));
  }

  bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
  bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    JsonValue& object = *open_.back();
    for (const auto& earlier : object.names)
      if (earlier == name) return stop(Error::DuplicateField);
    object.names.push_back(std::move(name));
    return true;
  }

private:
  static JsonValue of(JsonValue::Kind kind) {
    JsonValue value;
    value.kind = kind;
    return value;
  }
  // Places VALUE where the text is: the root, or the next element of the container open.
  JsonValue* place(JsonValue value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    return &open_.back()->elements.emplace_back(std::move(value));
  }
  bool add(JsonValue value) {
    place(std::move(value));
    return true;
  }
  bool open(JsonValue::Kind kind) {
    if (open_.size() == max_depth_) return wrong_type();
    // The elements of an open container do not move while it is open: only the innermost grows.
    open_.push_back(place(of(kind)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::vector<JsonValue*> open_;
};

} // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return &elements[i];
  return nullptr;
}

Result<JsonValue> read_json_value(std::string_view text, std::size_t max_depth) {
  ValueHandler handler(max_depth);
  MENDRO_TRYV(read_strict_json(text, handler));
  return std::move(handler.root);
}

bool StrictJsonHandler::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
  if (ex.id == kNumberOverflowId) return stop(Error::UnexpectedToken);
  // The lexer counts the end of the input as one more character read: an error found there means
  // the text stopped before the value was complete.
  return stop(position > text_size_ ? Error::UnexpectedEndOfInput : Error::SyntaxError);
}

Result<> read_strict_json(std::string_view text, StrictJsonHandler& handler) {
  // nlohmann skips a leading UTF-8 byte-order mark; RFC 8259 text as the build writes it has none,
  // and no JSON text can begin with the byte 0xEF.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return fail(Error::SyntaxError);
  // nlohmann also takes a NUL byte for the end of the input. A NUL can stand nowhere in a JSON
  // text, so the reader is given the text up to the first NUL: whatever error comes before it wins,
  // and reaching it, as the end or after the value, is a SyntaxError.
  const auto nul = text.find('\0');
  const std::string_view before_nul = text.substr(0, nul);
  handler.text_size_ = before_nul.size();
  // The JSON parser itself, as json::sax_parse runs it for JSON: sax_parse would also instantiate the
  // readers of every binary format it takes (CBOR, MessagePack, UBJSON, BSON), some 40 KB of every
  // launcher.
  auto adapter = nlohmann::detail::input_adapter(before_nul.begin(), before_nul.end());
  const bool ok = nlohmann::detail::parser<nlohmann::json, decltype(adapter)>(std::move(adapter), nullptr,
                                                                              /*allow_exceptions=*/true,
                                                                              /*skip_comments=*/false)
                      .sax_parse(&handler, /*strict=*/true);
  if (nul != std::string_view::npos && (!handler.error || *handler.error == Error::UnexpectedEndOfInput))
    return fail(Error::SyntaxError);
  if (handler.error) return fail(*handler.error);
  if (!ok) return fail(Error::SyntaxError); // not reached: every stop records its reason
  return {};
}

} // namespace mendro
