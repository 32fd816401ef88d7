// The archive's entries as files: first every directory, in stored order, then the files by several
// writers at once, each a contiguous run of entries in stored order.
#pragma once
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "format/archive.hpp"

namespace mendro {

struct UnpackPlan {
  std::vector<ArchiveEntry> entries;         // in stored order
  std::vector<std::string_view> directories; // every parent of an entry once, each after its own parent
};

// Walks the whole archive: BadHeader, CorruptedData or BadPathName as the walk reports them, and
// NotDir for an entry that is also the parent of another, before anything is written.
Result<UnpackPlan> plan_unpacking(std::string_view archive);

// Makes the directories, then writes the files. After a failure no later entry's file is started,
// while every earlier one is written: the error is that of the first entry in stored order whose
// writing fails, as with a single writer. What was written stays.
Result<> write_entries(std::string_view install_path, const UnpackPlan& plan);

} // namespace mendro
