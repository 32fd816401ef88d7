// The installation's record of the loader file as a run last compared it in full: which file it was
// (device, inode, size, modification and change time) and at which path. A later run that finds the
// same file there compares no bytes. Every change a program can make to the file (a write, a
// truncation, a rename over it, a chmod, setting its times) changes its inode or its change time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "core/path_status.hpp"

namespace mendro {

// What the record holds for the file with status ST at LOADER_PATH.
std::string loader_identity_text(const PathStatus& st, std::string_view loader_path);

// Whether the record at RECORD_PATH holds exactly TEXT. A record that is not a regular file of
// EUID's own, that others may write, or that cannot be read does not: the bytes are then compared.
bool loader_identity_matches(std::string_view record_path, std::string_view text, std::uint32_t euid);

// Whether a file with status ST may be recorded now: its last change lies more than two seconds
// back, so that any later change gets another change time, also where a file system keeps its
// times as coarsely as that.
bool loader_identity_settled(const PathStatus& st);

// Replaces the record at RECORD_PATH by one holding TEXT: written beside it and renamed into place.
// A record that cannot be written is left out; the next run compares the bytes again.
void write_loader_identity(std::string_view record_path, std::string_view text);

} // namespace mendro
