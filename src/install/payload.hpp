// Unpacking the embedded release into an installation directory.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "format/archive.hpp"
#include "format/embedded.hpp"
#include "format/payload.hpp"
#include "install/entry_file.hpp"
#include "install/layout.hpp"
#include "install/payload_decode.hpp"
#include "report/failure.hpp"

namespace mendro {

// Decodes the payload (every block's check passed before any file is written), checks that its
// files fit, writes every entry, flushes it to the disk and writes the metadata file last. With a
// LOADER_PATH other than the carried default one, the executables name it as their interpreter and
// the installation records it. A stream that does not decode is ParseError with the decoder's code.
Outcome<> install_payload(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path);

} // namespace mendro
