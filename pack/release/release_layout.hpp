// The files a launcher opens or starts in an installed release; a release without them cannot run.
#pragma once
#include <string>

#include "pack/pack_error.hpp"
#include "pack/release/release_info.hpp"
#include "pack/release/release_tree.hpp"

namespace mendro::pack {

PackResult<> check_release_layout(const std::string& release_dir, const ReleaseTree& tree, const ReleaseInfo& info);

} // namespace mendro::pack
