// Unpacking the embedded release into an installation directory.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/failure.hpp"
#include "core/fs.hpp"
#include "format/archive.hpp"
#include "format/embedded.hpp"
#include "format/payload.hpp"
#include "install/location.hpp"

namespace mendro {

// Decodes the whole XZ stream into the whole buffer; anything short of filling it exactly fails.
DecodeCode decode_payload_into(std::string_view xz, std::span<char> out);

// Creates the entry's parent directories and the file, replacing whatever file was there.
Result<> write_entry(std::string_view install_path, const ArchiveEntry& entry);

// Decodes the payload, checks that its files fit, writes every entry, flushes it to the disk and
// writes the metadata file last. With a loader_path other than the default one, the executables
// name it as their interpreter and the installation records it. A stream that does not decode is
// ParseError with the decoder's code.
Outcome<> install_payload(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path = {});

} // namespace mendro
