#include "install/loader_image.hpp"

#include "format/xz_stream.hpp"

namespace mendro {

Result<std::string_view> LoaderImage::bytes() {
  if (done_) return decoded_;
  if (size_ > decoded_.max_size()) return std::unexpected(Error::CorruptedData); // a size no image has
  decoded_.resize(size_);
  if (auto decoded = decode_payload_into(xz_, decoded_); !decoded)
    return std::unexpected(decoded.error().code == DecodeCode::OutOfMemory ? Error::OutOfMemory : Error::CorruptedData);
  done_ = true;
  return decoded_;
}

} // namespace mendro
