#include "pack/release/metadata_text.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace mendro::pack {

namespace {

// Whether TEXT is UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF. That is what a JSON text may hold, and what the launcher's reader takes.
bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead < 0x80) length = 1, point = lead;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07, least = 0x10000;
    else return false;
    if (text.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

bool all_utf8(const MetadataFields& fields) {
  for (std::string_view text :
       {std::string_view(fields.options), std::string_view(fields.erts_version), std::string_view(fields.app_name),
        std::string_view(fields.app_version), std::string_view(fields.kel_version)})
    if (!is_utf8(text)) return false;
  for (const char* argument : fields.kel_build_arguments)
    if (!is_utf8(argument)) return false;
  return true;
}

} // namespace

PackResult<std::string> make_metadata_text(const MetadataFields& fields) {
  if (!all_utf8(fields))
    return pack_fail("the metadata holds text that is not UTF-8 (check --options and the release's names)");
  nlohmann::ordered_json text;
  text["options"] = fields.options;
  text["erts_version"] = fields.erts_version;
  text["app_name"] = fields.app_name;
  text["app_version"] = fields.app_version;
  text["kel_build_arguments"] = nlohmann::ordered_json::array();
  for (const char* argument : fields.kel_build_arguments) text["kel_build_arguments"].push_back(argument);
  text["kel_version"] = fields.kel_version;
  // Every text is UTF-8 by now, so the handler for text that is not is never asked; it is the one
  // that does not throw.
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace mendro::pack
