#include "pack/compress/decode_back.hpp"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <span>
#include <stdexcept>

#include "format/stream_rules.hpp"
#include "format/xz_stream.hpp"

namespace mendro::pack {

namespace {

constexpr std::size_t kScratch = 1 << 20;

// The launcher's reader refused the stream as damaged; liblzma's own stream decoder, run over it
// once with its output thrown away, says where and how in words.
std::string describe_damage(std::string_view xz) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) return "the payload does not decode";
  std::string scratch(kScratch, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(xz.data());
  stream.avail_in = xz.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    stream.next_out = reinterpret_cast<std::uint8_t*>(scratch.data());
    stream.avail_out = scratch.size();
    ret = lzma_code(&stream, LZMA_FINISH);
  }
  const std::uint64_t consumed = stream.total_in;
  lzma_end(&stream);
  const std::string where = " (near compressed byte " + std::to_string(consumed) + ")";
  switch (ret) {
    case LZMA_STREAM_END:
      if (consumed != xz.size())
        return std::to_string(xz.size() - consumed) + " bytes follow the end of the payload's XZ stream";
      return "the payload's XZ stream is not laid out as the launcher reads it: its index or its blocks do not "
             "account for it exactly";
    case LZMA_FORMAT_ERROR: return "the payload is not an XZ stream";
    case LZMA_BUF_ERROR: return "the compressed payload ends before its XZ stream does (truncated)" + where;
    case LZMA_DATA_ERROR:
    default: return "the compressed payload is damaged: corrupt data or a failed CRC32 check" + where;
  }
}

std::string refusal(std::string_view xz, DecodeCode code) {
  switch (code) {
    case DecodeCode::NotXz: return "the payload is not an XZ stream";
    case DecodeCode::OutOfMemory: return "out of memory while decoding the payload";
    case DecodeCode::Unsupported: {
      lzma_check check = LZMA_CHECK_NONE;
      if (check_stream_header(xz, &check) != DecodeCode::Ok && !is_accepted_check(check))
        return "the XZ stream's integrity check is not CRC32 or none (check id " + std::to_string(int(check)) + ")";
      return "a block of the XZ stream uses filters other than LZMA2, alone or behind the x86 or ARM64 branch "
             "converter, which the launcher refuses";
    }
    default: return describe_damage(xz);
  }
}

} // namespace

PackResult<std::string> decode_payload(std::string_view xz, const std::function<void(std::uint64_t)>& progress) {
  XzLayout layout;
  if (auto code = read_xz_layout(xz, layout); code != DecodeCode::Ok) return pack_fail(refusal(xz, code));
  std::string out;
  try {
    out.resize(layout.decoded_size);
  } catch (const std::bad_alloc&) {
    return pack_fail(refusal(xz, DecodeCode::OutOfMemory));
  } catch (const std::length_error&) {
    return pack_fail(refusal(xz, DecodeCode::OutOfMemory));
  }
  XzBlockDecoder decoder;
  for (const XzBlock& block : layout.blocks) {
    std::span<char> place(out.data() + block.out_offset, block.out_size);
    if (auto code = decoder.decode(xz, layout.check, block, place); code != DecodeCode::Ok)
      return pack_fail(refusal(xz, code));
    if (progress) progress(block.out_offset + block.out_size);
  }
  return out;
}

} // namespace mendro::pack
