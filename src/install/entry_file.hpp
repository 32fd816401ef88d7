// Writing one archive entry as a file under the installation directory.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "format/archive.hpp"

namespace mendro {

// Creates the entry's parent directories where they are missing and the file, replacing whatever
// file was there.
Result<> write_entry(std::string_view install_path, const ArchiveEntry& entry);

// The entry's file, created anew as write_entry creates it, open for writing.
Result<Fd> create_entry(std::string_view install_path, std::string_view path, std::uint32_t mode);

} // namespace mendro
