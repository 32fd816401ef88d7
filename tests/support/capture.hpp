// Capturing what goes to a descriptor (1 or 2).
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

} // namespace mendro::testutil
