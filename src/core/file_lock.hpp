// Advisory locks on whole files (flock), held through a descriptor.
#pragma once
#include <cstdint>

#include "core/fd.hpp"
#include "core/path_status.hpp"
#include "core/sys_path.hpp"

namespace mendro {

enum class LockKind : std::uint8_t { Shared, Exclusive };
enum class LockWait : std::uint8_t { Wait, NoWait };

struct FileLock {
  Fd fd;             // the held lock; empty when none could be had
  bool busy = false; // NoWait was asked and another process holds the lock
  PathStatus status{};   // the locked file's, when held
};

// Locks the file at PATH, created (mode 0644, less the umask) unless CREATE is false: then a
// missing file gives no lock and not busy. A lock won on a file that is no longer at the path (it
// was removed or replaced meanwhile) guards nothing, so it is taken again on the file that is there
// now. No lock at all (a file system without locks, a directory that cannot be written) is empty.
FileLock lock_file(const SysPath& path, LockKind kind, LockWait wait, bool create);

// Takes a lock on the open file without waiting; false when another holds it.
bool lock_now(int fd, LockKind kind);

// Turns an exclusive lock into a shared one without letting it go: no other process can take it
// exclusively in between. A lock that cannot be changed is let go.
void share_lock(FileLock& lock);

// Lets the lock's descriptor pass an exec, so that the program started holds it on.
void keep_across_exec(const FileLock& lock);

} // namespace mendro
