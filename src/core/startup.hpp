// What the process checks about itself before anything else.
#pragma once

namespace mendro {

// Opens /dev/null for each of descriptors 0, 1 and 2 that is closed, so that no file the launcher
// opens takes one of their numbers and receives its messages.
void ensure_standard_descriptors();

// False when the executable's file ends before the end of its loaded segments (the embedded items
// are the last of them): a file cut short by an interrupted download or copy.
bool own_file_complete();

} // namespace mendro
