#include "metadata/metadata.hpp"

#include <array>
#include <cstddef>
#include <new>
#include <optional>

#include "core/try.hpp"
#include "metadata/strict_json.hpp"

namespace mendro {

namespace {

// The six members, in the record's field order.
enum Field : unsigned { AppName, KelVersion, KelBuildArguments, AppVersion, Options, ErtsVersion, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"app_name",    "kel_version", "kel_build_arguments",
                                                                   "app_version", "options",     "erts_version"};

// The record's member for a text field.
std::string& text_field(ReleaseMetadata& record, Field field) {
  switch (field) {
    case AppName: return record.app_name;
    case KelVersion: return record.kel_version;
    case AppVersion: return record.app_version;
    case Options: return record.options;
    default: return record.erts_version;
  }
}

// Follows the events of the strict reader and stops at the first one that does not fit the
// metadata object; everything about the shape of the object is decided here.
class MetadataHandler final : public StrictJsonHandler {
public:
  ReleaseMetadata record;

  bool null() override { return wrong_type(); }
  bool boolean(bool) override { return wrong_type(); }
  bool number_integer(number_integer_t) override { return wrong_type(); }
  bool number_unsigned(number_unsigned_t) override { return wrong_type(); }
  bool number_float(number_float_t, const string_t&) override { return wrong_type(); }
  bool binary(binary_t&) override { return wrong_type(); } // never produced for JSON input

  bool string(string_t& value) override {
    if (state_ == State::Value && field_ != KelBuildArguments) {
      text_field(record, field_) = std::move(value);
      state_ = State::Members;
      return true;
    }
    if (state_ == State::Array) {
      record.kel_build_arguments.push_back(std::move(value));
      return true;
    }
    return wrong_type();
  }

  bool start_object(std::size_t) override {
    if (state_ != State::Start) return wrong_type();
    state_ = State::Members;
    return true;
  }

  bool key(string_t& name) override {
    // Only called inside the one object we accept: nested objects are refused at their start.
    unsigned field = 0;
    while (field < kFieldCount && kFieldNames[field] != name) ++field;
    if (field == kFieldCount) return stop(Error::UnknownField);
    if (filled_[field]) return stop(Error::DuplicateField);
    filled_[field] = true;
    field_ = static_cast<Field>(field);
    state_ = State::Value;
    return true;
  }

  bool end_object() override {
    for (bool filled : filled_)
      if (!filled) return stop(Error::MissingField);
    state_ = State::Done;
    return true;
  }

  bool start_array(std::size_t) override {
    if (state_ != State::Value || field_ != KelBuildArguments) return wrong_type();
    state_ = State::Array;
    return true;
  }

  bool end_array() override {
    // Arrays other than kel_build_arguments are refused at their start.
    state_ = State::Members;
    return true;
  }

private:
  enum class State { Start, Members, Value, Array, Done };

  State state_ = State::Start;
  Field field_ = AppName;
  std::array<bool, kFieldCount> filled_{};
};

// The texts the packer writes, read the short way: one object without white space, its six
// members once each, strings of printable ASCII and two-character escapes. Such a text reads the
// same by the strict reader, which takes every other text (and says what is wrong with it). On
// every run the launcher reads its own metadata and, in the cleanup, every other installation's;
// the strict reader's lexer costs some 90 instructions a byte.
class PlainReader {
public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  std::optional<ReleaseMetadata> read() {
    ReleaseMetadata record;
    std::array<bool, kFieldCount> filled{};
    std::string_view key;
    if (!eat('{')) return std::nullopt;
    do {
      if (!name(key) || !eat(':')) return std::nullopt;
      unsigned field = 0;
      while (field < kFieldCount && kFieldNames[field] != key) ++field;
      if (field == kFieldCount || filled[field]) return std::nullopt;
      filled[field] = true;
      if (field == KelBuildArguments ? !array(record.kel_build_arguments)
                                     : !string(text_field(record, static_cast<Field>(field))))
        return std::nullopt;
    } while (eat(','));
    if (!eat('}') || at_ != text_.size()) return std::nullopt;
    for (bool f : filled)
      if (!f) return std::nullopt;
    return record;
  }

private:
  bool eat(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A member's name: one run of plain characters (an escaped name is the strict reader's).
  bool name(std::string_view& out) {
    if (!eat('"')) return false;
    const std::size_t run = at_;
    while (at_ < text_.size() && plain(text_[at_])) ++at_;
    out = text_.substr(run, at_ - run);
    return eat('"');
  }

  [[gnu::noinline]] bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    for (;;) {
      const std::size_t run = at_;
      while (at_ < text_.size() && plain(text_[at_])) ++at_;
      out.append(text_.substr(run, at_ - run));
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '"') return ++at_, true;
      if (text_[at_] != '\\' || at_ + 1 >= text_.size()) return false;
      switch (text_[at_ + 1]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false; // \u and what is not an escape: the strict reader's
      }
      at_ += 2;
    }
  }

  bool array(std::vector<std::string>& out) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      if (!string(out.emplace_back())) return false;
    } while (eat(','));
    return eat(']');
  }

  static bool plain(char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

  std::string_view text_;
  std::size_t at_ = 0;
};

} // namespace

Result<ReleaseMetadata> parse_metadata(std::string_view text) {
  if (auto plain = PlainReader(text).read()) return std::move(*plain);
  MetadataHandler handler;
  MENDRO_TRYV(read_strict_json(text, handler));
  return std::move(handler.record);
}

} // namespace mendro
