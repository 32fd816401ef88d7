// Which build of a version an installation holds: an empty file named after the digest of the
// release archive it was unpacked from. A launcher of the same name and version whose archive
// differs (a rebuild without a new version) tells by one existence test.
#pragma once
#include <string_view>

#include "core/error.hpp"
#include "install/layout.hpp"

namespace mendro {

// Whether the installation holds the build of DIGEST. An empty digest (a launcher that carries
// none), and a test that cannot tell (a path too long for the system), say it does.
bool holds_build(const InstallDir& dir, std::string_view digest);

// Marks the installation as the build of DIGEST. It holds no other marker: an unpacking of another
// build starts from an empty directory.
Result<> mark_build(const InstallDir& dir, std::string_view digest);

} // namespace mendro
