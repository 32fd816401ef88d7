// decode_payload_into over arbitrary streams and recorded sizes, against liblzma's own single-call
// decoder. The first eight input bytes give the archive buffer's size (at most 1 MiB), the rest is
// the stream. Whenever the decoder reports success the buffer must hold exactly the stream's
// decoded bytes, all of them: a stream that ends short of the recorded size would hand undecoded
// memory to the archive walk. A stream that liblzma decodes whole to exactly the recorded size
// must decode here too, unless the payload rules refuse its check, flags or filters. And what the
// reader refuses it words, within the stream: the code the launcher prints and the flaw agree.
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "format/xz_stream.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return -1;
  std::uint64_t recorded = 0;
  std::memcpy(&recorded, data, 8);
  recorded %= (1u << 20) + 1;
  const std::string_view xz(reinterpret_cast<const char*>(data + 8), size - 8);

  // Filled with a pattern first, so that bytes the decoder did not write are recognisable.
  std::vector<char> out(recorded, '\x5a');
  const auto decoded = mendro::decode_payload_into(xz, std::span<char>(out.data(), out.size()));
  using mendro::DecodeCode;
  using mendro::XzFlaw;

  // The reference, into a buffer one byte larger than recorded.
  std::vector<std::uint8_t> reference(recorded + 1);
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, data + 8, &in_pos, size - 8, reference.data(),
                                           &out_pos, reference.size());
  // One stream, nothing after it, exactly the recorded size.
  const bool whole = ret == LZMA_OK && in_pos == size - 8 && out_pos == recorded;

  if (decoded) {
    FUZZ_CHECK(whole);
    FUZZ_CHECK(recorded == 0 || std::memcmp(reference.data(), out.data(), recorded) == 0);
    return 0;
  }
  const mendro::XzFault& fault = decoded.error();
  const bool rule = fault.flaw == XzFlaw::UnsupportedCheck || fault.flaw == XzFlaw::UnsupportedFilters ||
                    fault.flaw == XzFlaw::UnsupportedFlags;
  FUZZ_CHECK(rule == (fault.code == DecodeCode::Unsupported));
  FUZZ_CHECK((fault.flaw == XzFlaw::NotXz) == (fault.code == DecodeCode::NotXz));
  FUZZ_CHECK((fault.flaw == XzFlaw::OutOfMemory) == (fault.code == DecodeCode::OutOfMemory));
  FUZZ_CHECK(fault.at <= xz.size() && fault.size <= xz.size() - fault.at);
  FUZZ_CHECK(!mendro::describe_xz_fault(fault).empty());
  if (whole && fault.code != DecodeCode::OutOfMemory) FUZZ_CHECK(rule);
  return 0;
}
