#include "install/loader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/fs.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

enum class Found { Nothing, Acceptable, OwnFile, Foreign };

// Same bytes as the image: one mapping of the whole file, filled in one go.
bool same_content(int fd, std::string_view image) {
  if (image.empty()) return true;
  void* mapped = ::mmap(nullptr, image.size(), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped != MAP_FAILED) {
    bool same = std::memcmp(mapped, image.data(), image.size()) == 0;
    ::munmap(mapped, image.size());
    return same;
  }
  // A file system that cannot map: one read of the whole file.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[image.size()]);
  if (!bytes) return false;
  ssize_t n;
  do n = ::pread(fd, bytes.get(), image.size(), 0);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(image.size()) && std::memcmp(bytes.get(), image.data(), image.size()) == 0;
}

Found classify(const struct stat& st, uid_t euid) {
  return S_ISREG(st.st_mode) && st.st_uid == euid ? Found::OwnFile : Found::Foreign;
}

// What is at the loader path, never following a link there. The common case, an acceptable
// file, costs an open, a status call, one mapping and a close.
Found look(const SysPath& path, std::string_view image, uid_t euid) {
  auto opened = open_sys_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (!opened) {
    if (opened.error() == Error::FileNotFound) return Found::Nothing;
    // A link, another user's unreadable file, a socket: decide by what it is.
    if (::lstat(path.c_str(), &st) != 0) return Found::Nothing;
    return classify(st, euid);
  }
  Fd file = std::move(*opened);
  if (::fstat(file.get(), &st) != 0) return Found::Nothing;
  bool acceptable = S_ISREG(st.st_mode) && (st.st_uid == euid || st.st_uid == 0) && (st.st_mode & 022) == 0 &&
                    static_cast<std::uint64_t>(st.st_size) == image.size() && same_content(file.get(), image);
  return acceptable ? Found::Acceptable : classify(st, euid);
}

// A name beside the loader path that nobody can guess, for creating the new file exclusively.
std::string temporary_name(std::string_view loader_path, unsigned attempt) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    random = (std::uint64_t(now.tv_sec) << 32) ^ std::uint64_t(now.tv_nsec) ^ (std::uint64_t(::getpid()) << 20) ^
             (reinterpret_cast<std::uintptr_t>(&now) >> 4) ^ (std::uint64_t(attempt) << 56);
  }
  std::string name(loader_path);
  name.append(".tmp-");
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back("0123456789abcdef"[(random >> shift) & 0xf]);
  return name;
}

// Writes the image under a temporary name and renames it onto the loader path, so that the file
// at that path is only ever complete.
Result<> replace_loader(const SysPath& loader_path, std::string_view loader_text, std::string_view image,
                        bool nothing_there) {
  constexpr unsigned kAttempts = 8;
  Result<Fd> created = fail(Error::PathAlreadyExists);
  std::string temp;
  for (unsigned attempt = 0; attempt < kAttempts && !created && created.error() == Error::PathAlreadyExists;
       ++attempt) {
    temp = temporary_name(loader_text, attempt);
    auto sys = MENDRO_TRY(SysPath::from(temp));
    created = open_sys_path(sys, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  }
  if (!created) {
    // No place for the file: the run goes on, and the runtime's start reports the missing loader.
    if (nothing_there) return {};
    return fail(created.error());
  }
  Fd file = std::move(*created);
  auto temp_path = MENDRO_TRY(SysPath::from(temp));
  auto discard = [&](Error error) {
    file.reset();
    ::unlink(temp_path.c_str());
    return fail(error);
  };
  // 0755, not narrower: a loader deployed by root or a group member must stay usable as a program
  // interpreter by everyone else. Set on the descriptor so that the umask does not apply.
  int rc;
  do rc = ::fchmod(file.get(), 0755);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return discard(sys_errors::fchmod(errno));
  if (auto written = write_all(file.get(), image); !written) return discard(written.error());
  file.reset();
  if (::rename(temp_path.c_str(), loader_path.c_str()) != 0) return discard(sys_errors::rename(errno));
  return {};
}

} // namespace

Result<> deploy_loader(std::string_view image, std::string_view loader_path) {
  auto path = MENDRO_TRY(SysPath::from(loader_path));
  switch (look(path, image, ::geteuid())) {
    case Found::Acceptable: return {};
    case Found::Foreign: return fail(Error::PathAlreadyExists);
    case Found::OwnFile: return replace_loader(path, loader_path, image, false);
    case Found::Nothing: return replace_loader(path, loader_path, image, true);
  }
  return {};
}

} // namespace mendro
