#include "format/xz_fault.hpp"

namespace mendro {

namespace {

std::string bytes_from(const XzFault& fault) {
  return "compressed bytes " + std::to_string(fault.at) + " to " + std::to_string(fault.at + fault.size - 1);
}

std::string block_of(const XzFault& fault) {
  return "block " + std::to_string(fault.block) + " (" + bytes_from(fault) + ")";
}

} // namespace

std::string describe_xz_fault(const XzFault& fault) {
  const std::string damaged = "the compressed payload is damaged: ";
  switch (fault.flaw) {
    case XzFlaw::NotXz: return "the payload is not an XZ stream";
    case XzFlaw::Truncated:
      return "the compressed payload ends before its XZ stream does (truncated): its " + std::to_string(fault.at) +
             " bytes end without a stream footer";
    case XzFlaw::TrailingBytes:
      return std::to_string(fault.detail) + " bytes follow the end of the payload's XZ stream (at compressed byte " +
             std::to_string(fault.at) + ")";
    case XzFlaw::HeaderDamaged:
      return damaged + "its XZ stream header (" + bytes_from(fault) + ") fails its CRC32 check";
    case XzFlaw::FooterDamaged:
      return damaged + "its XZ stream footer (" + bytes_from(fault) + ") does not read or does not match its header";
    case XzFlaw::UnsupportedFlags:
      return "the XZ stream's flags (" + bytes_from(fault) + ") set bits the launcher does not read";
    case XzFlaw::UnsupportedCheck:
      return "the XZ stream's integrity check is not CRC32 or none (check id " + std::to_string(fault.detail) + ")";
    case XzFlaw::IndexDamaged: return damaged + "the XZ stream's index (" + bytes_from(fault) + ") does not read";
    case XzFlaw::Layout:
      return "the payload's XZ stream is not laid out as the launcher reads it: its index and blocks account for " +
             std::to_string(fault.detail) + " of its " + std::to_string(fault.size) +
             " bytes (a second stream, padding or a gap between blocks)";
    case XzFlaw::BlockHeaderDamaged: return damaged + "the header of " + block_of(fault) + " does not read";
    case XzFlaw::UnsupportedFilters:
      return "block " + std::to_string(fault.block) + " of the XZ stream (" + bytes_from(fault) +
             ") uses filters other than LZMA2, alone or behind the x86 or ARM64 branch converter, which the launcher "
             "refuses";
    case XzFlaw::BlockSizes:
      return damaged + "the header of " + block_of(fault) + " and the index disagree on its size";
    case XzFlaw::BlockData:
      return damaged + "corrupt data in " + block_of(fault) + ", near compressed byte " + std::to_string(fault.detail);
    case XzFlaw::BlockCheck: return damaged + block_of(fault) + " fails its CRC32 check";
    case XzFlaw::RecordedSize:
      return "the payload's XZ stream decodes to " + std::to_string(fault.detail) + " bytes, not to the size recorded";
    case XzFlaw::OutOfMemory: return "out of memory while decoding the payload";
  }
  return damaged + "it does not decode";
}

} // namespace mendro
