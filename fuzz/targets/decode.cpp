// decode_payload_into over arbitrary streams and recorded sizes. The first eight input bytes give the
// archive buffer's size (at most 1 MiB), the rest is the stream. Whenever the decoder reports
// success the buffer must hold exactly the stream's decoded bytes, all of them: a stream that
// ends short of the recorded size would hand undecoded memory to the archive walk.
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "install/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return -1;
  std::uint64_t recorded = 0;
  std::memcpy(&recorded, data, 8);
  recorded %= (1u << 20) + 1;
  const std::string_view xz(reinterpret_cast<const char*>(data + 8), size - 8);

  // Filled with a pattern first, so that bytes the decoder did not write are recognisable.
  std::vector<char> out(recorded, '\x5a');
  const auto code = mendro::decode_payload_into(xz, std::span<char>(out.data(), out.size()));
  using mendro::DecodeCode;
  FUZZ_CHECK(code == DecodeCode::Ok || code == DecodeCode::OutOfMemory || code == DecodeCode::NotXz ||
             code == DecodeCode::Unsupported || code == DecodeCode::Corrupt || code == DecodeCode::BufferFull);
  if (code != DecodeCode::Ok) return 0;

  // The reference: liblzma's single-call decoder into a buffer one byte larger than recorded.
  std::vector<std::uint8_t> reference(recorded + 1);
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, data + 8, &in_pos, size - 8, reference.data(),
                                           &out_pos, reference.size());
  FUZZ_CHECK(ret == LZMA_OK);
  FUZZ_CHECK(in_pos == size - 8); // one stream, nothing after it
  FUZZ_CHECK(out_pos == recorded);
  FUZZ_CHECK(recorded == 0 || std::memcmp(reference.data(), out.data(), recorded) == 0);
  return 0;
}
