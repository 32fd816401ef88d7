// Unpacking the embedded release into an installation directory.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/resources.hpp"
#include "install/archive.hpp"
#include "install/location.hpp"

namespace mendro {

// Decoder result codes shown in the decode failure line.
enum class DecodeCode : std::uint32_t { Ok = 0, OutOfMemory = 3, NotXz = 5, Unsupported = 6, Corrupt = 7, BufferFull = 8 };

// Decodes the whole XZ stream into the whole buffer; anything short of filling it exactly fails.
DecodeCode decode_payload(std::string_view xz, std::span<char> out);

// Creates the entry's parent directories and the file, replacing whatever file was there.
Result<> write_entry(std::string_view install_path, const ArchiveEntry& entry);

// Decodes the payload, writes every entry, flushes it to the disk and writes the metadata file
// last. A decode failure has printed its line and returns ParseError.
Result<> install_payload(const InstallDir& dir, const EmbeddedResources& resources);

// The lock file beside an installation directory is its path with this appended.
inline constexpr std::string_view kInstallLockSuffix = ".lock";

// The lock of an installation. A launcher holds it shared from its presence test until the runtime
// replaces it (the descriptor is close-on-exec, so the exec lets it go), and exclusively while it
// unpacks; the cleanup of a newer version holds it exclusively while it removes the installation,
// and passes over an installation whose lock it cannot have at once.
struct InstallLock {
  Fd fd;             // the held lock; empty when none could be had
  bool busy = false; // LOCK_NB was asked and another process holds the lock
};

// operation is LOCK_SH or LOCK_EX, with LOCK_NB or without. The lock file is created unless
// create is false (then a missing file gives no lock and not busy; the launcher's own shared lock
// is taken so, and a run on an installed release creates nothing). Without a lock (a file system
// that has none, a base directory we cannot write) the caller goes on unprotected.
InstallLock lock_installation(std::string_view install_path, int operation, bool create = true);

// Called after the presence test found the installation missing: takes an exclusive lock beside
// the installation directory, tests again (another launcher may have completed it meanwhile) and
// unpacks only when it is still missing. Launchers of one version thus never unpack together.
Result<> install_if_missing(const InstallDir& dir, const EmbeddedResources& resources);

} // namespace mendro
