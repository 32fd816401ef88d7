// Test helpers: capturing what goes to a descriptor (1 or 2), and a scratch directory.
//
//   mendro::testutil::CapturedFd err(2);
//   ... code that writes to descriptor 2 ...
//   std::string text = err.finish();   // restores descriptor 2 and gives the bytes written
//
// Keep a capture short and make no gtest assertion while it is active (a failing assertion on
// descriptor 1 would print into the capture).
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace mendro::testutil {

class CapturedFd {
public:
  explicit CapturedFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char name[] = "/tmp/mendro-capture-XXXXXX";
    file_ = ::mkostemp(name, O_CLOEXEC);
    if (file_ < 0) throw std::runtime_error("mkostemp failed");
    ::unlink(name);
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 10);
    if (saved_ < 0 || ::dup2(file_, fd_) < 0) throw std::runtime_error("dup2 failed");
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;
  ~CapturedFd() {
    restore();
    if (file_ >= 0) ::close(file_);
  }

  // Puts the descriptor back and gives everything written to it meanwhile.
  std::string finish() {
    restore();
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      ssize_t n = ::pread(file_, buffer, sizeof buffer, offset);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }

private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class ScratchDir {
public:
  ScratchDir() {
    char name[] = "/tmp/mendro-test-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
  std::string path_;
};

} // namespace mendro::testutil
