// An owned descriptor.
#pragma once
#include <utility>

#include "core/error.hpp"

namespace mendro {

// Closing ignores errors.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Gives up ownership, for a caller that closes the descriptor itself and wants to know how that went.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// Closes FILE and says whether that went well: a file system may report a failed write only here.
Result<> close_file(Fd file);

} // namespace mendro
