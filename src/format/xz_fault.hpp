// Why and where the one reader of an XZ stream refused it: the code of the launcher's decode failure
// line, and what is damaged where, so that the packer words the damage from the reader's own
// finding instead of decoding the stream again.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "format/stream_rules.hpp"

namespace mendro {

enum class XzFlaw : std::uint8_t {
  NotXz,              // the stream header's magic is not XZ's
  Truncated,          // the stream ends before its footer
  TrailingBytes,      // bytes follow a footer before the end (detail: how many)
  HeaderDamaged,      // the stream header fails its CRC32
  FooterDamaged,      // the stream footer does not read (its magic or CRC32), differs from the header or names no index
  UnsupportedFlags,   // the stream flags have reserved bits set
  UnsupportedCheck,   // an integrity check other than CRC32 or none (detail: its id)
  IndexDamaged,       // the index does not read
  Layout,             // the index and the blocks do not account for the whole stream (detail: what they account for)
  BlockHeaderDamaged, // a block's header does not read
  UnsupportedFilters, // a block's filters or flags are not the payload's
  BlockSizes,         // a block's header and the index disagree on its sizes
  BlockData,          // a block's data do not decode (detail: where the decoder stopped)
  BlockCheck,         // a block decodes whole but fails its integrity check
  RecordedSize,       // the stream decodes to another size than recorded (detail: the stream's)
  OutOfMemory,
};

struct XzFault {
  DecodeCode code;
  XzFlaw flaw;
  std::uint64_t at = 0;     // the stream's byte where the refused part (the block, for a block's flaw) begins
  std::uint64_t size = 0;   // of that part, when known
  std::uint64_t block = 0;  // a block's flaw: its number, from 1
  std::uint64_t detail = 0; // as the flaw says
};

template <typename T = void>
using XzResult = std::expected<T, XzFault>;

inline std::unexpected<XzFault> xz_fail(DecodeCode code, XzFlaw flaw, std::uint64_t at = 0, std::uint64_t size = 0) {
  return std::unexpected(XzFault{.code = code, .flaw = flaw, .at = at, .size = size, .block = 0, .detail = 0});
}

// The fault in a developer's words: what is wrong with the payload's stream, and where.
std::string describe_xz_fault(const XzFault& fault);

} // namespace mendro
