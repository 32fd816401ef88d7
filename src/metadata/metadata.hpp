// The release metadata: a compact JSON object of six members, read strictly.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace mendro {

struct ReleaseMetadata {
  std::string app_name;
  std::string kel_version;                      // the compiler version the launcher was built with
  std::vector<std::string> kel_build_arguments; // the target arguments it was built with
  std::string app_version;
  std::string options;
  std::string erts_version;
};

// Reads a metadata text; prints nothing. A failure is one of UnexpectedEndOfInput, SyntaxError,
// UnexpectedToken, UnknownField, DuplicateField, MissingField; running out of memory throws.
Result<ReleaseMetadata> parse_metadata(std::string_view text);

} // namespace mendro
