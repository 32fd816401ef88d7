// The one reader of the payload's XZ stream, for the launcher, inspect and verify: the stream's
// headers, index and footer, every block header by the payload's rules, then the blocks one at a
// time or all of them. What it refuses it says where (XzFault), so that no second decoder is needed
// to word the damage.
#pragma once
#include <lzma.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/stream_rules.hpp"
#include "format/xz_fault.hpp"

namespace mendro {

// One block as the index and its header describe it.
struct XzBlock {
  std::uint64_t number = 0; // from 1, in stream order
  std::uint64_t offset = 0; // of its header in the stream
  std::uint64_t header_size = 0;
  std::uint64_t compressed_size = 0; // the data after the header, before padding and check
  std::uint64_t total_size = 0;      // header, data, padding and check
  std::uint64_t out_offset = 0;
  std::uint64_t out_size = 0;
  std::uint64_t dictionary = 0;          // what its decoder touches of its dictionary, at most
  std::uint64_t reserved_dictionary = 0; // what its header names, which the decoder reserves
};

struct XzLayout {
  lzma_check check = LZMA_CHECK_NONE;
  std::vector<XzBlock> blocks;
  std::uint64_t decoded_size = 0;
  std::uint64_t largest_block = 0;      // decoded bytes
  std::uint64_t largest_dictionary = 0; // touched
  std::uint64_t largest_reserved_dictionary = 0;
};

// All of the stream but the blocks' data, checked before anything is decoded: header and footer
// flags, the index (the blocks fill the stream from its header to its index exactly) and every
// block header, whose check and filters must be the payload's. Each is read once.
XzResult<XzLayout> read_xz_layout(std::string_view xz);

// Whether a decoded block's compressed bytes let go of their pages: for a stream read once in
// place from the executable's image.
enum class InputPages : std::uint8_t { Keep, Release };

// Decodes single blocks; one decoder reused from block to block keeps its dictionary.
class XzBlockDecoder {
public:
  explicit XzBlockDecoder(InputPages pages = InputPages::Keep) : pages_(pages) {}
  XzBlockDecoder(const XzBlockDecoder&) = delete;
  XzBlockDecoder& operator=(const XzBlockDecoder&) = delete;
  ~XzBlockDecoder() { lzma_end(&stream_); }

  // Decodes BLOCK of XZ into OUT, which holds exactly its decoded bytes, and verifies its check.
  XzResult<> decode(std::string_view xz, lzma_check check, const XzBlock& block, std::span<char> out);

private:
  InputPages pages_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// What a decoder holds besides its block's bytes: about its dictionary, plus its state.
inline constexpr std::uint64_t kXzDecoderOverhead = 64u << 10;

// Decodes the whole XZ stream into the whole buffer, one block after another (the loader image is
// one block or a few); anything short of filling it exactly fails. Every block is decoded straight
// into its place and its check verified; the stream's headers, index and footer are verified
// before any block is decoded. The compressed bytes' pages are let go of as their blocks are decoded.
XzResult<> decode_payload_into(std::string_view xz, std::span<char> out);

} // namespace mendro
