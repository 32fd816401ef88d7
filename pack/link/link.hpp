// Links a launcher: the launcher's objects plus a generated object holding the embedded items.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "pack/file_io.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

struct EmbeddedItems {
  std::string metadata_text;
  std::string payload_xz;
  std::uint64_t payload_size = 0;
  std::string loader_image;
  std::string loader_path;
  std::string application_name;
};

struct LinkInputs {
  std::string compiler;
  std::span<const char* const> target_arguments;
  std::string main_object;
  std::string launcher_library;
  std::string lzma_library;
  bool keep_debug_info = false;
};

// Where the bytes of each item lie while the launcher is linked.
struct EmbeddedFiles {
  std::string metadata;
  std::string payload;
  std::string loader_image;
  std::string loader_path;
  std::string application_name;
};

// The assembler source that defines the launcher's mendro_* symbols in read-only data.
std::string resources_assembly(const EmbeddedItems& items, const EmbeddedFiles& files);

// Writes OUTPUT only when everything succeeded: the link goes to a file beside it, renamed at the end.
PackResult<> link_launcher(const EmbeddedItems& items, const LinkInputs& inputs, const TempDir& work,
                           const std::string& output);

} // namespace mendro::pack
