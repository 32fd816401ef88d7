// Unpacking the embedded release into an installation directory.
#pragma once
#include <string_view>

#include "format/embedded.hpp"
#include "install/layout.hpp"
#include "report/failure.hpp"

namespace mendro {

// Decodes the payload through a bounded window of blocks, writing each block's entries once it and
// every block before it passed their checks; what a failure had written is removed. Then flushes it
// to the disk and writes the metadata file last. The memory it takes does not grow with the release. With a
// LOADER_PATH other than the carried default one, the executables name it as their interpreter and
// the installation records it. A stream that does not decode is ParseError with the decoder's code.
Outcome<> install_payload(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path);

} // namespace mendro
