// Pointing the executables of an unpacked tree at another program interpreter, in place of the one
// they name: each file is written beside itself and renamed onto its name, with its mode, so that a
// program running from the old file keeps it whole and a program started later gets the new one.
#pragma once
#include <cstddef>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

// Every regular file below ROOT whose full-size interpreter slot names FROM comes to name TO;
// files that name anything else, and files that are not such executables, stay as they are, so a
// second pass over a tree that a killed pass left half done completes it. Links are not followed.
// Returns how many files it rewrote. The new files are not yet flushed to the disk.
Result<std::size_t> point_executables_at(std::string_view root, std::string_view from, std::string_view to);

} // namespace mendro
