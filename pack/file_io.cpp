#include "pack/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/fs.hpp"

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

PackResult<TempDir> TempDir::create() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "mendro-pack-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return file_fail(pattern, "cannot create a temporary directory: " + errno_text(errno));
  return TempDir(std::move(pattern));
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace mendro::pack
