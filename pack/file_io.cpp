/*
 * Wraps the core file calls for the packer, turning their failures into messages that carry the
 * path and the system's error text. Files are read and written whole, while directory names are
 * gathered from a batched listing. TempDir makes a uniquely named directory and owns it, deleting
 * the tree when the owning object is destroyed.
 */
#include "pack/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/remove_tree.hpp"
#include "core/try.hpp"

namespace mendro::pack {

std::string errno_text(int error) { return std::strerror(error); }

std::string errno_text(const SysError& error) {
  if (error.code != 0) return errno_text(error.code);
  // A path refused before any system call, in the words the system would have used.
  if (error.name() == Error::NameTooLong) return errno_text(ENAMETOOLONG);
  return std::string(error_name(error.name()));
}

PackResult<std::string> read_file(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return file_fail(path, "cannot open: " + errno_text(file.error()));
  auto bytes = read_whole_file(file->get(), std::string().max_size() - 1);
  if (!bytes) return file_fail(path, "cannot read: " + errno_text(bytes.error()));
  return std::move(*bytes);
}

PackResult<> write_file(const std::string& path, std::string_view bytes) {
  auto file = create_file(path, 0644, /*truncate=*/true);
  if (!file) return file_fail(path, "cannot create: " + errno_text(file.error()));
  if (auto written = write_all(file->get(), bytes); !written)
    return file_fail(path, "cannot write: " + errno_text(written.error()));
  // Closing can report a write error that write_all did not see, so its result counts. release()
  // gives up the descriptor first, so that the file object does not close it a second time.
  if (::close(file->release()) != 0) return file_fail(path, "cannot write: " + errno_text(errno));
  return {};
}

SysResult<std::vector<std::string>> list_directory(const std::string& path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  auto opened = MENDRO_TRY(open_directory(sys));
  alignas(dirent64) char batch[4096];
  DirListing listing(batch, std::move(opened));
  std::vector<std::string> names;
  for (;;) {
    const dirent64* entry = MENDRO_TRY(listing.next());
    if (entry == nullptr) return names;
    names.emplace_back(entry->d_name);
  }
}

namespace {

// The first of the variables that may name the directory for temporary files, when it is one;
// otherwise /tmp.
std::string temporary_files_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    struct stat st {};
    // The first variable that is set decides, even when it is unusable: with TMPDIR=/missing and
    // TMP=/var/tmp the result is /tmp.
    return ::stat(value, &st) == 0 && S_ISDIR(st.st_mode) ? value : "/tmp";
  }
  return "/tmp";
}

} // namespace

PackResult<TempDir> TempDir::create() {
  std::string pattern = join_path({temporary_files_directory(), "mendro-pack-XXXXXX"});
  // mkdtemp replaces the six X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return file_fail(pattern, "cannot create a temporary directory: " + errno_text(errno));
  return TempDir(std::move(pattern));
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and removes nothing. A destructor cannot return an
  // error, so a failed removal is dropped.
  if (!path_.empty()) (void)remove_tree(path_);
}

} // namespace mendro::pack
