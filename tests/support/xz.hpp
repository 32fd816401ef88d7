// XZ streams forged for tests: the packer's own kind and the kinds the launcher must refuse.
#pragma once
#include <lzma.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace mendro::testutil::xz_forge {

// One block, both sizes in its header (what a buffer encoder writes).
inline std::string xz(std::string_view data, lzma_check check = LZMA_CHECK_CRC32) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  lzma_ret ret = lzma_easy_buffer_encode(1, check, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                         data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  if (ret != LZMA_OK) std::abort();
  out.resize(pos);
  return out;
}

// One stream whose blocks use the given filter in front of LZMA2.
inline std::string xz_with_filter(std::string_view data, lzma_vli filter) {
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 1);
  lzma_options_delta delta{};
  delta.type = LZMA_DELTA_TYPE_BYTE;
  delta.dist = 1;
  lzma_filter filters[] = {{filter, filter == LZMA_FILTER_DELTA ? &delta : nullptr},
                           {LZMA_FILTER_LZMA2, &lzma2},
                           {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    std::abort();
  out.resize(pos);
  return out;
}

inline std::string run_encoder(lzma_stream& strm, std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()) + 4096, '\0');
  strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  strm.avail_in = data.size();
  strm.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  strm.avail_out = out.size();
  lzma_ret ret;
  while ((ret = lzma_code(&strm, LZMA_FINISH)) == LZMA_OK) {}
  if (ret != LZMA_STREAM_END) std::abort();
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

// One block without sizes in its header: only the single-threaded decoder can take it.
inline std::string xz_streamed(std::string_view data) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&strm, 1, LZMA_CHECK_CRC32) != LZMA_OK) std::abort();
  return run_encoder(strm, data);
}

// Several blocks with their sizes: decoded by worker threads.
inline std::string xz_blocks(std::string_view data, std::uint64_t block_size) {
  lzma_mt mt{};
  mt.threads = 4;
  mt.block_size = block_size;
  mt.preset = 1;
  mt.check = LZMA_CHECK_CRC32;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) std::abort();
  return run_encoder(strm, data);
}

} // namespace mendro::testutil::xz_forge
