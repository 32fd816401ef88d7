// What the release says about itself: versions from releases/start_erl.data, the name from its .rel.
#pragma once
#include <optional>
#include <string>

#include "pack/pack_error.hpp"

namespace mendro::pack {

struct ReleaseInfo {
  std::string app_name;
  std::string app_version;
  std::string erts_version;
};

// Values given on the command line win; only what is still missing is read from the release.
struct ReleaseInfoOverrides {
  std::optional<std::string> app_name;
  std::optional<std::string> app_version;
  std::optional<std::string> erts_version;
};

PackResult<ReleaseInfo> read_release_info(const std::string& release_dir, const ReleaseInfoOverrides& overrides);

} // namespace mendro::pack
