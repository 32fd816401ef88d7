#include "pack/compress/compress.hpp"

#include <lzma.h>

#include <algorithm>

#include "format/payload.hpp"

namespace mendro::pack {

namespace {

const char* lzma_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported compression options";
    case LZMA_UNSUPPORTED_CHECK: return "CRC32 check not supported";
    default: return "internal error";
  }
}

} // namespace

PackResult<std::string> compress_xz(std::string_view data, const CompressSettings& settings) {
  lzma_options_lzma preset;
  if (lzma_lzma_preset(&preset, settings.level)) return pack_fail("unsupported compression level");

  // The stream is cut into blocks by size alone, so the thread count never shows in the output.
  // A dictionary larger than a block would only cost memory on both sides.
  preset.dict_size = std::min<std::uint32_t>(preset.dict_size, kPayloadBlockSize);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &preset}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_mt mt{};
  mt.flags = 0;
  mt.block_size = kPayloadBlockSize;
  // More threads than blocks would only sit idle.
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (data.size() + mt.block_size - 1) / mt.block_size);
  mt.threads = std::uint32_t(std::clamp<std::uint64_t>(settings.threads, 1, blocks));
  // Without a timeout lzma_code returns only when done; with one it comes back now and then so
  // that progress can be reported. Neither changes the bytes written.
  mt.timeout = settings.progress ? 100 : 0;
  mt.filters = filters; // LZMA2 alone
  mt.check = kPayloadCheck;

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_ret ret = lzma_stream_encoder_mt(&stream, &mt); ret != LZMA_OK)
    return pack_fail(std::string("cannot start the XZ encoder: ") + lzma_text(ret));

  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret ret;
  do {
    ret = lzma_code(&stream, LZMA_FINISH);
    if (settings.progress && ret == LZMA_OK) {
      std::uint64_t in = 0, out_so_far = 0;
      lzma_get_progress(&stream, &in, &out_so_far);
      settings.progress(in);
    }
    if (ret == LZMA_OK && stream.avail_out == 0) {
      // The bound should always suffice; grow rather than fail if it ever does not.
      std::size_t used = out.size();
      out.resize(used * 2);
      stream.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
      stream.avail_out = out.size() - used;
    }
  } while (ret == LZMA_OK);
  const std::size_t written = stream.total_out;
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) return pack_fail(std::string("XZ compression failed: ") + lzma_text(ret));
  out.resize(written);
  return out;
}

} // namespace mendro::pack
