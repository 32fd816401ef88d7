// The archive as one XZ stream of independent blocks: CRC32 check, LZMA2 (behind a branch converter
// for blocks of machine code), identical bytes for any thread count.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pack/pack_error.hpp"

namespace mendro::pack {

struct CompressSettings {
  std::uint32_t level = 9;   // XZ preset, 0 to 9
  std::uint32_t threads = 1; // encoder threads; does not change the output
  // Called now and then with the number of input bytes compressed so far.
  std::function<void(std::uint64_t)> progress;
};

PackResult<std::string> compress_xz(std::string_view data, const CompressSettings& settings);

// One file as a stream of one block, of the same kind: the loader image the launcher carries.
PackResult<std::string> compress_xz_whole(std::string_view file, std::uint32_t level);

} // namespace mendro::pack
