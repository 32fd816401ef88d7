#include "install/unpack.hpp"

#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/memory.hpp"
#include "core/remove_tree.hpp"
#include "core/scope_guard.hpp"
#include "core/threads.hpp"
#include "core/try.hpp"
#include "format/archive.hpp"
#include "format/xz_stream.hpp"
#include "install/block_window.hpp"
#include "install/build_marker.hpp"
#include "install/entry_writer.hpp"
#include "install/loader_choice.hpp"
#include "metadata/installed.hpp"
#include "report/failure.hpp"

namespace mendro {

namespace {

// Refuses to start when the archive's bytes cannot fit; what each file and directory takes
// beyond them the writes tell.
Result<> check_free_space(int dir_fd, std::uint64_t archive_size) {
  auto free = free_bytes(dir_fd);
  if (!free) return {}; // unknown: the writes will tell
  if (*free < archive_size) return fail(Error::NoSpaceLeft);
  return {};
}

// What a failed unpacking says besides its error name.
std::unexpected<Failure> unpacking_failure(Error error, const InstallDir& dir) {
  switch (error) {
    case Error::ParseError:
    case Error::BadHeader:
    case Error::CorruptedData:
    case Error::BadPathName: return failure(error, Problem{Cause::PayloadDamaged, Remedy::ReplaceExecutable, {}});
    case Error::NoSpaceLeft:
    case Error::DiskQuota: return failure(error, Problem{Cause::NoSpace, Remedy::FreeSpace, dir.base});
    case Error::OutOfMemory: return failure(error, Problem{Cause::NoMemory, Remedy::MoreMemory, {}});
    default: return failure(error);
  }
}

std::unexpected<Failure> decode_failure(DecodeCode code, const InstallDir& dir) {
  if (code == DecodeCode::OutOfMemory) return unpacking_failure(Error::OutOfMemory, dir);
  auto damaged = unpacking_failure(Error::ParseError, dir);
  damaged.error().decode_code = code;
  return damaged;
}

// Decodes the stream through a window of blocks and writes each block's entries below INTO once it
// and all before it passed their checks.
Outcome<> unpack_stream(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path,
                        const std::string& into, int into_fd) {
  auto read = read_xz_layout(resources.payload_xz);
  if (!read) return decode_failure(read.error().code, dir);
  const XzLayout& layout = *read;
  // The walk touched a page by every block header: let them go until their blocks are read.
  release_pages(resources.payload_xz.data(), resources.payload_xz.size());
  if (layout.decoded_size != resources.payload_size)
    return decode_failure(layout.decoded_size > resources.payload_size ? DecodeCode::BufferFull : DecodeCode::Corrupt,
                          dir);
  if (auto fits = check_free_space(into_fd, resources.payload_size); !fits)
    return unpacking_failure(fits.error(), dir);
  const auto room = memory_room();
  const WindowChoice window = choose_window(layout, room, usable_processors());
  if (!window.size) {
    auto short_of = failure(Error::OutOfMemory);
    short_of.error().memory_needed = window.needed;
    short_of.error().memory_room = room ? room->bytes : 0;
    return short_of;
  }

  ArchiveParser archive(resources.payload_size);
  EntryWriter files(into, resources.loader_path, loader_path);
  Result<> written{};
  const auto decoded = decode_through_window(resources.payload_xz, layout, *window.size, [&](std::string_view bytes) {
    written = write_entries(archive, files, bytes);
    return written.has_value();
  });
  if (decoded && written) written = archive.finish();
  if (decoded && written) return {};
  if (!decoded) return decode_failure(decoded.error().code, dir);
  return unpacking_failure(written.error(), dir);
}

// What the installation directory holds before the release is unpacked (the build's marker and, when
// it has its own, the loader and its record) goes along into the staging directory.
Result<> carry_over(const InstallDir& dir, const InstallDir& staging, const EmbeddedResources& resources,
                    std::string_view loader_path) {
  auto carry = [&](const std::string& from, const std::string& to) -> Result<> {
    auto moved = rename_path(from, to);
    if (!moved && moved.error() != Error::FileNotFound) return fail(moved.error());
    return {};
  };
  if (!resources.payload_digest.empty())
    MENDRO_TRYV(carry(build_marker_path(dir, resources.payload_digest),
                      build_marker_path(staging, resources.payload_digest)));
  // Only a record of what the last full comparison found: without it the bytes are compared.
  (void)carry(loader_identity_path(dir), loader_identity_path(staging));
  if (loader_path != resources.loader_path) {
    const std::string own = own_loader_path(dir, resources.loader_path);
    if (own == loader_path) MENDRO_TRYV(carry(own, own_loader_path(staging, resources.loader_path)));
  }
  return {};
}

// A fresh staging directory, open: one that a killed run left is swept first (only one launcher
// of the version unpacks at a time).
Result<Fd> make_staging(const InstallDir& staging) {
  MENDRO_TRYV(remove_tree(staging.path));
  MENDRO_TRYV(make_directory(staging.path.c_str()));
  auto sys = MENDRO_TRY(SysPath::from(staging.path));
  return open_directory(sys);
}

// The staging directory made the installation: the loader's record and what the installation
// directory held go in, everything is flushed, the metadata file written last, and the whole takes
// the installation's name.
Result<> complete(const InstallDir& dir, const InstallDir& staging, const EmbeddedResources& resources,
                  std::string_view loader_path, int staging_fd) {
  if (loader_path != resources.loader_path) MENDRO_TRYV(write_loader_path_record(staging, loader_path));
  MENDRO_TRYV(carry_over(dir, staging, resources, loader_path));
  // The metadata file marks the installation complete, so everything before it must be on the
  // disk first: one flush of the whole file system, cheaper than a sync per file.
  MENDRO_TRYV(sync_file_system(staging_fd));
  const std::string temp_prefix = metadata_temp_prefix(staging);
  const TempNames temp{temp_prefix, layout::kMetadataTempDigits};
  MENDRO_TRYV(write_installed_metadata(staging.metadata_path, temp, resources.metadata_text));
  // What was there (nothing but what an interrupted run of an older layout left) goes first.
  if (auto emptied = remove_empty_directory(dir.path); !emptied && emptied.error() != Error::FileNotFound) {
    if (emptied.error() != Error::DirNotEmpty) return fail(emptied.error());
    MENDRO_TRYV(remove_tree(dir.path));
  }
  return rename_path(staging.path, dir.path);
}

} // namespace

Outcome<> install_payload(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path) {
  const InstallDir staging = staging_dir(dir);
  auto staging_fd = make_staging(staging);
  if (!staging_fd) return unpacking_failure(staging_fd.error(), dir);
  ScopeGuard remove_staging([&] { (void)remove_tree(staging.path); });
  MENDRO_TRYV(unpack_stream(dir, resources, loader_path, staging.path, staging_fd->get()));
  if (auto completed = complete(dir, staging, resources, loader_path, staging_fd->get()); !completed)
    return unpacking_failure(completed.error(), dir);
  remove_staging.dismiss();
  return {};
}

} // namespace mendro
