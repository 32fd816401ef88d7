#include "core/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

namespace mendro {

namespace {

constexpr std::size_t kBufferSize = 64;

bool write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct StderrLock {
  std::mutex mutex;
  // Read by threads that do not hold the mutex, hence atomic; a default id means no owner.
  std::atomic<std::thread::id> owner{};
  unsigned count = 0;
  std::optional<Writer> shared; // the shared writer, with the holder's buffer lent to it
};

StderrLock& stderr_lock() {
  static StderrLock lock;
  return lock;
}

} // namespace

void Writer::put(std::string_view piece) {
  while (!piece.empty()) {
    if (used_ == buffer_.size()) flush();
    std::size_t n = std::min(piece.size(), buffer_.size() - used_);
    piece.copy(buffer_.data() + used_, n);
    used_ += n;
    piece.remove_prefix(n);
  }
}

void Writer::flush() {
  if (used_ > 0 && !write_fully(fd_, buffer_.data(), used_)) failed_ = true;
  used_ = 0;
}

Result<> write_result(Stream stream, std::initializer_list<std::string_view> pieces) {
  char buffer[kBufferSize];
  Writer writer(static_cast<int>(stream), buffer);
  for (auto piece : pieces) writer.put(piece);
  writer.flush();
  if (writer.failed()) return fail(Error::WriteFailed);
  return {};
}

void write_message(Stream stream, std::initializer_list<std::string_view> pieces) {
  (void)write_result(stream, pieces);
}

void lock_stderr(std::span<char> buffer) {
  auto& lock = stderr_lock();
  auto self = std::this_thread::get_id();
  if (lock.owner.load(std::memory_order_relaxed) != self) {
    lock.mutex.lock();
    lock.owner.store(self, std::memory_order_relaxed);
    lock.count = 0;
  }
  ++lock.count;
  if (lock.shared) lock.shared->flush();
  lock.shared.emplace(2, buffer);
}

void unlock_stderr() {
  auto& lock = stderr_lock();
  if (lock.shared) lock.shared->flush();
  lock.shared.reset();
  if (--lock.count == 0) {
    lock.owner.store(std::thread::id(), std::memory_order_relaxed);
    lock.mutex.unlock();
  }
}

void write_error_line(std::string_view text, std::string_view detail) {
  char buffer[kBufferSize];
  lock_stderr(buffer);
  auto& writer = *stderr_lock().shared;
  writer.put(text);
  writer.put(detail);
  writer.put("\n");
  unlock_stderr();
}

} // namespace mendro
