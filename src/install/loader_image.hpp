// The loader image as the launcher carries it: one XZ stream and the image's exact size. A warm
// run needs only the size; the bytes are decoded, once, when a file has to be compared with them
// or written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "format/embedded.hpp"

namespace mendro {

class LoaderImage {
public:
  LoaderImage(std::string_view xz, std::uint64_t size) : xz_(xz), size_(size) {}
  // The one the launcher carries.
  explicit LoaderImage(const EmbeddedResources& carried) : LoaderImage(carried.loader_xz, carried.loader_size) {}

  std::uint64_t size() const { return size_; }

  // The decoded image; CorruptedData when the stream does not decode to exactly size() bytes,
  // OutOfMemory when the decoder has no room to work (no room for the bytes themselves throws).
  Result<std::string_view> bytes();

private:
  std::string_view xz_;
  std::uint64_t size_;
  std::string decoded_;
  bool done_ = false;
};

} // namespace mendro
