#include "pack/release/metadata_text.hpp"

#include <nlohmann/json.hpp>

namespace mendro::pack {

PackResult<std::string> make_metadata_text(const MetadataFields& fields) {
  nlohmann::ordered_json text;
  text["options"] = fields.options;
  text["erts_version"] = fields.erts_version;
  text["app_name"] = fields.app_name;
  text["app_version"] = fields.app_version;
  text["kel_build_arguments"] = nlohmann::ordered_json::array();
  for (const char* argument : fields.kel_build_arguments) text["kel_build_arguments"].push_back(argument);
  text["kel_version"] = fields.kel_version;
  try {
    return text.dump();
  } catch (const nlohmann::json::exception&) {
    // The only failure of dump: a value that is not UTF-8, which a JSON text cannot hold.
    return pack_fail("the metadata holds text that is not UTF-8 (check --options and the release's names)");
  }
}

} // namespace mendro::pack
