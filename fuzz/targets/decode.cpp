// decode_payload_into over arbitrary streams and recorded sizes, against liblzma's own single-call
// decoder. The first eight input bytes give the archive buffer's size (at most 1 MiB), the rest is
// the stream. Whenever the decoder reports success the buffer must hold exactly the stream's
// decoded bytes, all of them: a stream that ends short of the recorded size would hand undecoded
// memory to the archive walk. And a stream that liblzma decodes whole to exactly the recorded size
// must decode here too, unless the payload rules refuse its check or filters.
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "format/stream_rules.hpp"
#include "fuzz_check.hpp"
#include "install/unpack.hpp"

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

  // The reference, into a buffer one byte larger than recorded.
  std::vector<std::uint8_t> reference(recorded + 1);
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, data + 8, &in_pos, size - 8, reference.data(),
                                           &out_pos, reference.size());
  // One stream, nothing after it, exactly the recorded size.
  const bool whole = ret == LZMA_OK && in_pos == size - 8 && out_pos == recorded;

  if (code == DecodeCode::Ok) {
    FUZZ_CHECK(whole);
    FUZZ_CHECK(recorded == 0 || std::memcmp(reference.data(), out.data(), recorded) == 0);
  } else if (whole && code != DecodeCode::OutOfMemory) {
    FUZZ_CHECK(code == DecodeCode::Unsupported);
    FUZZ_CHECK(mendro::check_payload_rules(xz) == DecodeCode::Unsupported);
  }
  return 0;
}
