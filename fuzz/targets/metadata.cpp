// parse_metadata over arbitrary texts. A text that reads must be a JSON object of exactly the six
// members with their types, and the record must hold their decoded values; a text that is not
// well-formed JSON must be refused with a grammar error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "metadata/metadata.hpp"

using nlohmann::json;

namespace {

// A DOM read of the same text; nullopt when it is not one well-formed JSON value.
std::optional<json> dom(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Whether the text holds a key twice in its top-level object: the DOM keeps only one.
bool has_duplicate_keys(std::string_view text) {
  struct Keys : nlohmann::json_sax<json> {
    int depth = 0;
    std::set<std::string> seen;
    bool duplicate = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth, true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    bool key(string_t& k) override {
      if (depth == 1 && !seen.insert(k).second) duplicate = true;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } keys;
  json::sax_parse(text, &keys, json::input_format_t::json, true);
  return keys.duplicate;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = mendro::parse_metadata(text);
  // No JSON text can contain a NUL byte, nor start with a byte-order mark.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  const bool has_bom = text.starts_with("\xEF\xBB\xBF");
  auto value = has_nul || has_bom ? std::nullopt : dom(text);

  if (record) {
    FUZZ_CHECK(!has_nul && !has_bom);
    FUZZ_CHECK(value.has_value());
    FUZZ_CHECK(value->is_object());
    FUZZ_CHECK(value->size() == 6);
    FUZZ_CHECK(!has_duplicate_keys(text));
    const json& v = *value;
    for (const char* key : {"app_name", "kel_version", "app_version", "options", "erts_version"})
      FUZZ_CHECK(v.contains(key) && v[key].is_string());
    FUZZ_CHECK(v["app_name"].get<std::string>() == record->app_name);
    FUZZ_CHECK(v["kel_version"].get<std::string>() == record->kel_version);
    FUZZ_CHECK(v["app_version"].get<std::string>() == record->app_version);
    FUZZ_CHECK(v["options"].get<std::string>() == record->options);
    FUZZ_CHECK(v["erts_version"].get<std::string>() == record->erts_version);
    FUZZ_CHECK(v.contains("kel_build_arguments") && v["kel_build_arguments"].is_array());
    const json& args = v["kel_build_arguments"];
    FUZZ_CHECK(args.size() == record->kel_build_arguments.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      FUZZ_CHECK(args[i].is_string());
      FUZZ_CHECK(args[i].get<std::string>() == record->kel_build_arguments[i]);
    }
    return 0;
  }

  using mendro::Error;
  const Error e = record.error();
  FUZZ_CHECK(e == Error::OutOfMemory || e == Error::UnexpectedEndOfInput || e == Error::SyntaxError ||
             e == Error::UnexpectedToken || e == Error::UnknownField || e == Error::DuplicateField ||
             e == Error::MissingField);
  // Empty or whitespace-only: the text ends before the object.
  if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) FUZZ_CHECK(e == Error::UnexpectedEndOfInput);
  // A well-formed object of exactly the six members with the right types, each key once, reads.
  if (value && value->is_object() && value->size() == 6 && !has_duplicate_keys(text)) {
    bool shape = true;
    for (const char* key : {"app_name", "kel_version", "app_version", "options", "erts_version"})
      shape = shape && value->contains(key) && (*value)[key].is_string();
    shape = shape && value->contains("kel_build_arguments") && (*value)["kel_build_arguments"].is_array();
    if (shape)
      for (const auto& item : (*value)["kel_build_arguments"]) shape = shape && item.is_string();
    FUZZ_CHECK(!shape);
  }
  return 0;
}
