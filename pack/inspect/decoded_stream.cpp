/*
 * Decodes the blocks in turn into one string sized beforehand from the stream's layout, each
 * straight to its own offset, and gives up the whole output at the first block that fails.
 */
#include "pack/inspect/decoded_stream.hpp"

#include <new>
#include <span>
#include <stdexcept>

#include "format/xz_stream.hpp"

namespace mendro::pack {

XzResult<std::string> decode_stream(std::string_view xz, const std::function<void(std::uint64_t)>& progress) {
  auto layout = read_xz_layout(xz);
  if (!layout) return std::unexpected(layout.error());
  std::string out;
  // The size is the stream's own claim and may exceed what can be allocated or what a string can
  // hold; either exception becomes an ordinary error result.
  try {
    out.resize(layout->decoded_size);
  } catch (const std::bad_alloc&) {
    return xz_fail(DecodeCode::OutOfMemory, XzFlaw::OutOfMemory);
  } catch (const std::length_error&) {
    return xz_fail(DecodeCode::OutOfMemory, XzFlaw::OutOfMemory);
  }
  XzBlockDecoder decoder;
  for (const XzBlock& block : layout->blocks) {
    std::span<char> place(out.data() + block.out_offset, block.out_size);
    if (auto decoded = decoder.decode(xz, layout->check, block, place); !decoded)
      return std::unexpected(decoded.error());
    if (progress) progress(block.out_offset + block.out_size);
  }
  return out;
}

} // namespace mendro::pack
