#include "pack/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fs.hpp"
#include "install/remove_tree.hpp"

namespace mendro::pack {

std::string errno_text(int error) { return std::strerror(error); }

PackResult<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return file_fail(path, "cannot open: " + errno_text(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = retry_interrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return file_fail(path, "cannot read: " + errno_text(error));
    }
    if (n == 0) break;
    bytes.append(buffer, std::size_t(n));
  }
  ::close(fd);
  return bytes;
}

PackResult<> write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return file_fail(path, "cannot create: " + errno_text(errno));
  if (!write_all(fd, bytes)) {
    int error = errno; // as the failed write left it
    ::close(fd);
    return file_fail(path, "cannot write: " + errno_text(error));
  }
  if (::close(fd) != 0) return file_fail(path, "cannot write: " + errno_text(errno));
  return {};
}

namespace {

// The first of the variables that may name the directory for temporary files, when it is one;
// otherwise /tmp.
std::string temporary_files_directory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    struct stat st {};
    return ::stat(value, &st) == 0 && S_ISDIR(st.st_mode) ? value : "/tmp";
  }
  return "/tmp";
}

} // namespace

PackResult<TempDir> TempDir::create() {
  std::string pattern = join_path({temporary_files_directory(), "mendro-pack-XXXXXX"});
  if (::mkdtemp(pattern.data()) == nullptr)
    return file_fail(pattern, "cannot create a temporary directory: " + errno_text(errno));
  return TempDir(std::move(pattern));
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)remove_tree(path_);
}

} // namespace mendro::pack
