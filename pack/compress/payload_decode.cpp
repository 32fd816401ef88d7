/*
 * Turns one in-memory XZ stream into a string that grows as needed. A loop hands liblzma the input
 * in 1 MiB pieces and gives it fresh room whenever the output is full, until it reports the
 * stream's end or an error. The final status and the count of consumed bytes then decide between
 * the decoded bytes and an error text.
 */
#include "pack/compress/payload_decode.hpp"

#include <lzma.h>

#include <algorithm>

namespace mendro::pack {

namespace {

// Input fed per call, so that progress is heard while a large payload decodes.
constexpr std::size_t kInputChunk = 1 << 20;

std::string decode_error(lzma_ret ret, std::uint64_t at) {
  const std::string where = " (near compressed byte " + std::to_string(at) + ")";
  switch (ret) {
    case LZMA_FORMAT_ERROR: return "the payload is not an XZ stream";
    case LZMA_DATA_ERROR: return "the compressed payload is damaged: corrupt data or a failed CRC32 check" + where;
    case LZMA_BUF_ERROR: return "the compressed payload ends before its XZ stream does (truncated)" + where;
    case LZMA_OPTIONS_ERROR: return "the payload uses XZ options this decoder does not support";
    case LZMA_MEM_ERROR: return "out of memory while decoding the payload";
    default: return "the payload does not decode (liblzma error " + std::to_string(int(ret)) + ")" + where;
  }
}

} // namespace

PackResult<std::string> decode_payload(std::string_view xz, std::uint64_t size_hint,
                                       const std::function<void(std::uint64_t)>& progress) {
  lzma_stream stream = LZMA_STREAM_INIT;
  // UINT64_MAX sets no memory limit. Without the flag for concatenated streams, decoding stops
  // after the first one, which lets the count of consumed bytes expose anything that trails it.
  if (lzma_ret ret = lzma_stream_decoder(&stream, UINT64_MAX, 0); ret != LZMA_OK)
    return pack_fail(decode_error(ret, 0));

  std::string out;
  // The recorded size is a hint only: a damaged launcher may record anything.
  out.resize(std::max<std::uint64_t>(std::min<std::uint64_t>(size_hint, std::uint64_t(1) << 32), 1 << 16));
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  std::size_t fed = 0;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    if (stream.avail_in == 0 && fed < xz.size()) {
      const std::size_t chunk = std::min(kInputChunk, xz.size() - fed);
      stream.next_in = reinterpret_cast<const std::uint8_t*>(xz.data()) + fed;
      stream.avail_in = chunk;
      fed += chunk;
    }
    // Output room is renewed before the decoder runs, so LZMA_BUF_ERROR means that the input ran
    // out. A resize may move the buffer, hence the new pointer: 65536 full bytes become 131072,
    // with the second half free.
    if (stream.avail_out == 0) {
      const std::size_t used = out.size();
      out.resize(used * 2);
      stream.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
      stream.avail_out = out.size() - used;
    }
    ret = lzma_code(&stream, fed == xz.size() ? LZMA_FINISH : LZMA_RUN);
    if (progress) progress(stream.total_out);
  }
  const std::uint64_t consumed = stream.total_in, produced = stream.total_out;
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) return pack_fail(decode_error(ret, consumed));
  if (consumed != xz.size())
    return pack_fail(std::to_string(xz.size() - consumed) + " bytes follow the end of the payload's XZ stream");
  out.resize(produced);
  return out;
}

} // namespace mendro::pack
