// Links a launcher: the launcher's objects plus a generated object holding the embedded items.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "format/embedded.hpp"
#include "pack/file_io.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// The items as the packer holds them before linking.
using EmbeddedItems = EmbeddedItemsOf<std::string>;

struct LinkInputs {
  std::string compiler;
  std::span<const char* const> target_arguments;
  std::string main_object;
  std::string launcher_library;
  std::string lzma_library;
  bool keep_debug_info = false;
};

// The assembler source that defines the launcher's mendro_* symbols in read-only data, the bytes
// of each item taken from the file named after it in WORK.
std::string resources_assembly(const EmbeddedItems& items, const TempDir& work);

// Writes OUTPUT only when everything succeeded: the link goes to a file beside it, renamed at the end.
PackResult<> link_launcher(const EmbeddedItems& items, const LinkInputs& inputs, const TempDir& work,
                           const std::string& output);

} // namespace mendro::pack
