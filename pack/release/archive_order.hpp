// The order in which the archive carries a release's files, so that the compressor finds what
// repeats: machine code first (its blocks get the branch converter), then the other files by
// kind (extension) and path, and every file right after the earlier ones of identical content.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "pack/release/tree_file.hpp"

namespace mendro::pack {

// Indices into FILES (CONTENTS holds each one's bytes as carried), in archive order.
std::vector<std::size_t> archive_order(const std::vector<TreeFile>& files, const std::vector<std::string>& contents);

} // namespace mendro::pack
