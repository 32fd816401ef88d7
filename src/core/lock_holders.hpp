// Which processes hold a file's lock (flock), read from /proc, for a line that tells a user why
// something is kept. Costs a read of /proc/locks and a walk of a few descriptor tables, so it is
// asked only once a lock has been found busy.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/sys_path.hpp"

namespace mendro {

struct LockHolder {
  std::int32_t pid = 0;
  std::string command; // its /proc/<pid>/comm, empty when unreadable
  bool shared = true;  // the lock is held shared (LOCK_SH)
  // The process that took the lock has ended and this one, which inherited its descriptor (a
  // child it started), holds it still; taker is the ended one's process ID.
  bool inherited = false;
  std::int32_t taker = 0;
};

// The processes that hold a lock on the file at PATH, at most a few; empty when /proc does not
// tell (not mounted, another user's processes, another PID namespace).
std::vector<LockHolder> lock_holders(const SysPath& path);

} // namespace mendro
