// The metadata text embedded in the launcher and kept as each installation's metadata file.
#pragma once
#include <span>
#include <string>

#include "pack/pack_error.hpp"

namespace mendro::pack {

struct MetadataFields {
  std::string options;
  std::string erts_version;
  std::string app_name;
  std::string app_version;
  std::span<const char* const> kel_build_arguments;
  std::string kel_version;
};

// Compact JSON on one line, no final line feed, members in the order of MetadataFields.
PackResult<std::string> make_metadata_text(const MetadataFields& fields);

} // namespace mendro::pack
