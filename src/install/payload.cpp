#include "install/payload.hpp"

#include <fcntl.h>
#include <lzma.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "core/failure.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"
#include "format/interpreter_slot.hpp"
#include "install/loader_choice.hpp"
#include "metadata/installed.hpp"

namespace mendro {

namespace {

// What the decoder may hold besides the archive buffer. The packer's blocks (kPayloadBlockSize,
// 2 MiB) need about 5 MiB per thread, so many decode at once; a stream whose blocks do not fit falls back to fewer
// threads, in the end to the single-threaded decoder, which needs about its dictionary.
constexpr std::uint64_t kDecoderMemoryBudget = 64ull << 20;
constexpr std::uint32_t kMaxDecoderThreads = 16;

constexpr std::size_t kInputStep = 1 << 20;

// The stack of each decoder thread. musl gives a new thread 128 KiB unless told otherwise, the
// GNU C library the stack limit (16 MiB once start-up has raised it); a decoder thread touches
// about 12 KiB of it. 1 MiB on both, as address space: only touched pages take memory.
constexpr std::size_t kDecoderThreadStack = 1 << 20;

// liblzma starts its threads with default attributes, so the default is what it gets.
void set_decoder_thread_stack() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kDecoderThreadStack) == 0) (void)pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

// Pages out the whole pages of [in + released, in + consumed). Paging out keeps the contents
// (unlike dropping them), so it is safe on any memory; for the launcher's own image it frees them.
void release_consumed(const std::uint8_t* in, std::size_t& released, std::size_t consumed) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto first = (reinterpret_cast<std::uintptr_t>(in) + released + page - 1) & ~(page - 1);
  auto last = (reinterpret_cast<std::uintptr_t>(in) + consumed) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_PAGEOUT);
  released = consumed;
}

struct LzmaStream {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&stream); }
};

// The file's path (a copy of install_path and the entry's path joined) in a buffer whose parent
// prefixes can be cut off with a NUL in place.
struct EntryPath {
  char bytes[kMaxSysPath + 1];
  std::size_t size = 0;
  std::size_t entry_start = 0; // where the entry's own path begins
};

Result<> make_entry_parents(EntryPath& path) {
  for (std::size_t i = path.entry_start; i < path.size; ++i) {
    if (path.bytes[i] != '/') continue;
    path.bytes[i] = '\0';
    int rc = ::mkdir(path.bytes, 0755);
    int code = errno;
    path.bytes[i] = '/';
    // Whatever already exists is accepted here; a file in the way makes the create fail with NotDir.
    if (rc != 0 && code != EEXIST) return fail(sys_error_name(SysOp::Mkdir, code));
  }
  return {};
}

// The file is always created anew: a leftover of an interrupted run (possibly read-only) is
// unlinked first, and a link in its place is replaced, never written through.
Result<Fd> create_entry_file(EntryPath& path, mode_t mode) {
  bool parents_made = false, replaced = false;
  for (;;) {
    int fd = retry_interrupted(
        [&] { return ::openat(AT_FDCWD, path.bytes, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd >= 0) return Fd(fd);
    int code = errno;
    if (code == ENOENT && !parents_made) {
      MENDRO_TRYV(make_entry_parents(path));
      parents_made = true;
      continue;
    }
    if (code == EEXIST && !replaced) {
      if (::unlink(path.bytes) != 0 && errno != ENOENT) return fail(sys_error_name(SysOp::Unlink, errno));
      replaced = true;
      continue;
    }
    return fail(sys_error_name(SysOp::Open, code));
  }
}

// Refuses to start when the files cannot fit: each takes its size rounded up to whole blocks and
// one inode, each directory a block and an inode.
Result<> check_free_space(int dir_fd, std::string_view archive) {
  struct statvfs fs;
  if (::fstatvfs(dir_fd, &fs) != 0) return {}; // unknown: the writes will tell
  const std::uint64_t block = fs.f_bsize != 0 ? fs.f_bsize : (fs.f_frsize != 0 ? fs.f_frsize : 4096);
  std::uint64_t bytes = 0, inodes = 0;
  std::unordered_set<std::string_view> dirs;
  auto reader = MENDRO_TRY(open_archive(archive));
  for (;;) {
    auto entry = MENDRO_TRY(reader.next_entry());
    if (!entry) break;
    bytes += (entry->data.size() + block - 1) / block * block;
    ++inodes;
    for (auto slash = entry->path.find('/'); slash != std::string_view::npos; slash = entry->path.find('/', slash + 1))
      if (dirs.insert(entry->path.substr(0, slash)).second) bytes += block, ++inodes;
  }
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

} // namespace

DecodeCode decode_payload_into(std::string_view xz, std::span<char> out) {
  if (auto code = check_payload_rules(xz); code != DecodeCode::Ok) return code;

  lzma_mt options{};
  options.flags = 0;
  options.threads = std::clamp<std::uint32_t>(lzma_cputhreads(), 1, kMaxDecoderThreads);
  options.timeout = 0;
  options.memlimit_threading = kDecoderMemoryBudget;
  options.memlimit_stop = UINT64_MAX;
  set_decoder_thread_stack();
  LzmaStream decoder;
  lzma_stream& strm = decoder.stream;
  if (lzma_ret ret = lzma_stream_decoder_mt(&strm, &options); ret != LZMA_OK) return decode_code(ret);

  // The input goes in by steps: the threaded decoder hands blocks to its workers only as their
  // input arrives, so the whole stream in one call would keep a single worker busy. Input already
  // consumed is paged out, so the compressed stream does not stay resident beside the buffer.
  const auto* in = reinterpret_cast<const std::uint8_t*>(xz.data());
  std::size_t fed = 0, released = 0;
  strm.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  strm.avail_out = out.size();
  // Once the buffer is full, one spare byte tells a stream that ends there from a longer one.
  std::uint8_t spare;
  bool on_spare = false;
  for (;;) {
    if (strm.avail_in == 0 && fed < xz.size()) {
      release_consumed(in, released, fed);
      strm.next_in = in + fed;
      strm.avail_in = std::min(kInputStep, xz.size() - fed);
      fed += strm.avail_in;
    }
    if (strm.avail_out == 0) {
      if (on_spare) return DecodeCode::BufferFull;
      strm.next_out = &spare;
      strm.avail_out = 1;
      on_spare = true;
    }
    lzma_ret ret = lzma_code(&strm, fed == xz.size() ? LZMA_FINISH : LZMA_RUN);
    if (ret == LZMA_OK) continue;
    if (ret != LZMA_STREAM_END) return decode_code(ret);
    if (on_spare && strm.avail_out == 0) return DecodeCode::BufferFull;
    // A stream that ends before the buffer is full, or input left after it, cannot come from a
    // consistent build: the walk must never see bytes that were not decoded.
    bool filled = on_spare || strm.avail_out == 0;
    if (!filled || strm.avail_in != 0 || fed != xz.size()) return DecodeCode::Corrupt;
    return DecodeCode::Ok;
  }
}

Result<> write_entry(std::string_view install_path, const ArchiveEntry& entry) {
  EntryPath path;
  std::string joined = join_path({install_path, entry.path});
  if (joined.size() > kMaxSysPath) return fail(Error::NameTooLong);
  std::memcpy(path.bytes, joined.data(), joined.size());
  path.bytes[joined.size()] = '\0';
  path.size = joined.size();
  path.entry_start = joined.size() - entry.path.size();

  auto file = MENDRO_TRY(create_entry_file(path, static_cast<mode_t>(entry.mode & 07777)));
  if (!entry.data.empty()) MENDRO_TRYV(write_all(file.get(), entry.data));
  return {};
}

namespace {

Result<> unpack(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path,
                int install_dir, std::span<char> archive) {
  const std::string_view archive_text(archive.data(), archive.size());
  MENDRO_TRYV(check_free_space(install_dir, archive_text));
  const bool own_loader = loader_path != resources.loader_path;
  auto reader = MENDRO_TRY(open_archive(archive_text));
  for (;;) {
    auto entry = MENDRO_TRY(reader.next_entry());
    if (!entry) break;
    if (own_loader && entry->data.starts_with("\177ELF")) {
      // The entry's bytes lie in the caller's buffer, which is writable.
      std::span<char> file(archive.data() + (entry->data.data() - archive.data()), entry->data.size());
      point_at_loader(file, resources.loader_path, loader_path);
    }
    MENDRO_TRYV(write_entry(dir.path, *entry));
  }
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
    default: return failure(error);
  }
}

} // namespace

Outcome<> install_payload(const InstallDir& dir, const EmbeddedResources& resources, std::string_view loader_path) {
  if (loader_path.empty()) loader_path = resources.loader_path;
  auto sys = SysPath::from(dir.path);
  if (!sys) return unpacking_failure(sys.error(), dir);
  auto install_dir = open_sys_path(*sys, O_RDONLY | O_DIRECTORY);
  if (!install_dir) return unpacking_failure(install_dir.error(), dir);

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
    if (auto recorded = write_loader_record(dir, loader_path); !recorded)
      return unpacking_failure(recorded.error(), dir);

  // The metadata file marks the installation complete, so everything before it must be on the
  // disk first: one flush of the whole file system, cheaper than a sync per file.
  if (::syncfs(install_dir->get()) != 0) return unpacking_failure(sys_error_name(SysOp::Sync, errno), dir);
  if (auto marked = write_installed_metadata(dir.metadata_path, resources.metadata_text); !marked)
    return unpacking_failure(marked.error(), dir);
  return {};
}

} // namespace mendro
