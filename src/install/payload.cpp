#include "install/payload.hpp"

#include <memory>

#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/interpreter_slot.hpp"
#include "install/entry_writers.hpp"
#include "install/loader_choice.hpp"
#include "metadata/installed.hpp"
#include "report/failure.hpp"

namespace mendro {

namespace {

// Refuses to start when the files cannot fit: each takes its size rounded up to whole blocks and
// one inode, each directory a block and an inode.
Result<> check_free_space(int dir_fd, const UnpackPlan& plan) {
  auto status = file_system_status(dir_fd);
  if (!status) return {}; // unknown: the writes will tell
  const struct statvfs& fs = *status;
  const std::uint64_t block = fs.f_bsize != 0 ? fs.f_bsize : (fs.f_frsize != 0 ? fs.f_frsize : 4096);
  std::uint64_t bytes = plan.directories.size() * block, inodes = plan.directories.size() + plan.entries.size();
  for (const auto& entry : plan.entries) bytes += (entry.data.size() + block - 1) / block * block;
  if (std::uint64_t(fs.f_bavail) * fs.f_frsize < bytes) return fail(Error::NoSpaceLeft);
  // A file system without a fixed number of inodes reports none at all.
  if (fs.f_files != 0 && std::uint64_t(fs.f_favail) < inodes) return fail(Error::NoSpaceLeft);
  return {};
}

// An executable whose interpreter slot names the default loader names loader_path instead.
void point_at_loader(std::span<char> file, std::string_view default_path, std::string_view loader_path) {
  auto slot = find_interpreter(std::string_view(file.data(), file.size()));
  if (!slot || slot->size <= default_path.size()) return;
  std::string_view named(file.data() + slot->offset, default_path.size() + 1);
  if (named.substr(0, default_path.size()) != default_path || named.back() != '\0') return;
  (void)fill_interpreter_slot(file, loader_path);
}

Result<> unpack(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path,
                int install_dir, std::span<char> archive) {
  const auto plan = MENDRO_TRY(plan_unpacking(std::string_view(archive.data(), archive.size())));
  MENDRO_TRYV(check_free_space(install_dir, plan));
  if (loader_path != resources.loader_path)
    for (const auto& entry : plan.entries)
      if (entry.data.starts_with("\177ELF")) {
        // The entry's bytes lie in the caller's buffer, which is writable.
        std::span<char> file(archive.data() + (entry.data.data() - archive.data()), entry.data.size());
        point_at_loader(file, resources.loader_path, loader_path);
      }
  return write_entries(dir.path, plan);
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
    default: return failure(error);
  }
}

} // namespace

Outcome<> install_payload(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path) {
  auto sys = SysPath::from(dir.path);
  if (!sys) return unpacking_failure(sys.error().name(), dir);
  auto install_dir = open_directory(*sys);
  if (!install_dir) return unpacking_failure(install_dir.error().name(), dir);

  auto buffer = std::make_unique_for_overwrite<char[]>(resources.payload_size);
  std::span<char> archive(buffer.get(), resources.payload_size);
  if (auto code = decode_payload_into(resources.payload_xz, archive); code != DecodeCode::Ok) {
    auto damaged = unpacking_failure(Error::ParseError, dir);
    damaged.error().decode_code = static_cast<std::uint64_t>(code);
    return damaged;
  }
  if (auto unpacked = unpack(dir, resources, loader_path, install_dir->get(), archive); !unpacked)
    return unpacking_failure(unpacked.error(), dir);
  buffer.reset();
  if (loader_path != resources.loader_path)
    if (auto recorded = write_loader_path_record(dir, loader_path); !recorded)
      return unpacking_failure(recorded.error(), dir);

  // The metadata file marks the installation complete, so everything before it must be on the
  // disk first: one flush of the whole file system, cheaper than a sync per file.
  if (auto synced = sync_file_system(install_dir->get()); !synced) return unpacking_failure(synced.error().name(), dir);
  const std::string temp_prefix = metadata_temp_prefix(dir);
  const TempNames temp{temp_prefix, layout::kMetadataTempDigits};
  if (auto marked = write_installed_metadata(dir.metadata_path, temp, resources.metadata_text); !marked)
    return unpacking_failure(marked.error(), dir);
  return {};
}

} // namespace mendro
