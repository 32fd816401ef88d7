// A built launcher read as a file, without running it: its embedded items found through the
// item index that the link step writes (format/item_index.hpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "format/embedded.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// The whole launcher file, and views of the items inside it.
class LauncherImage {
public:
  // Reads PATH; errors name PATH and say what is wrong with it.
  static PackResult<LauncherImage> open(const std::string& path);
  // The same for a launcher's bytes; errors say what is wrong with them.
  static PackResult<LauncherImage> from_bytes(std::string bytes);

  LauncherImage(LauncherImage&& other) noexcept = default;
  LauncherImage& operator=(LauncherImage&&) = delete;
  const EmbeddedResources& items() const { return items_; }
  // The machine it runs on, by its --target name ("x86_64-linux").
  std::string_view target() const { return target_; }
  std::uint64_t file_size() const { return bytes_->size(); }
  // The whole file.
  std::string_view bytes() const { return *bytes_; }
  // Offset of ITEM's first byte in the file; ITEM must be one of items()'s views.
  std::uint64_t offset_of(std::string_view item) const { return std::uint64_t(item.data() - bytes_->data()); }

private:
  explicit LauncherImage(std::string bytes) : bytes_(std::make_unique<const std::string>(std::move(bytes))) {}
  // On the heap, so that the views stay valid when the image moves.
  std::unique_ptr<const std::string> bytes_;
  EmbeddedResources items_{};
  std::string_view target_;
};

} // namespace mendro::pack
