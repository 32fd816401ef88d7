// confirm_action over arbitrary answers. The first input byte picks how standard input is given:
// a pipe holding the rest, an anonymous file holding it, a pipe fed in two writes around a read
// (to split the answer across reads), or a descriptor that cannot be read. The result must be the
// one the answer rules give for the bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "maintenance/maintenance.hpp"

namespace {

using mendro::Answer;
using mendro::Error;
using mendro::Result;

// The rules: at most 8 bytes are buffered; a line feed among them ends the answer; 8 bytes
// without one are too long; the end of input after 1 to 7 bytes gives them as the answer.
Result<Answer> expected(std::string_view input) {
  std::string_view window = input.substr(0, 8);
  auto newline = window.find('\n');
  std::string_view answer;
  if (newline != std::string_view::npos) answer = window.substr(0, newline);
  else if (window.size() == 8) return std::unexpected(Error::StreamTooLong);
  else if (window.empty()) return std::unexpected(Error::EndOfStream);
  else answer = window;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? Answer::Yes : Answer::No;
}

bool same(const Result<Answer>& a, const Result<Answer>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error() == b.error();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return -1; // the pipe must take the whole answer at once
  const unsigned mode = data[0] % 4;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (mode == 3) {
    // Open for writing only: every read fails.
    int fd = ::memfd_create("confirm", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    int wfd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
    ::close(fd);
    FUZZ_CHECK(wfd >= 0);
    auto got = mendro::confirm_action(wfd);
    ::close(wfd);
    FUZZ_CHECK(!got && got.error() == Error::ReadFailed);
    return 0;
  }

  int in = -1;
  if (mode == 1) {
    in = ::memfd_create("confirm", MFD_CLOEXEC);
    FUZZ_CHECK(in >= 0);
    FUZZ_CHECK(::write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size()));
    FUZZ_CHECK(::lseek(in, 0, SEEK_SET) == 0);
  } else {
    int p[2];
    FUZZ_CHECK(::pipe2(p, O_CLOEXEC) == 0);
    FUZZ_CHECK(::write(p[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()));
    ::close(p[1]);
    in = p[0];
  }
  auto got = mendro::confirm_action(in);
  ::close(in);
  FUZZ_CHECK(same(got, expected(input)));

  if (mode == 2 && input.size() >= 2) {
    // The same answer arriving in two parts: a non-blocking pipe read in between gives EAGAIN,
    // so the second part is written before the reader gets to it. Feed the first part, let the
    // reader run on a pipe whose writer closes after the second part.
    const std::size_t cut = 1 + data[0] / 4 % (input.size() - 1);
    int p[2];
    FUZZ_CHECK(::pipe2(p, O_CLOEXEC) == 0);
    FUZZ_CHECK(::write(p[1], input.data(), cut) == static_cast<ssize_t>(cut));
    pid_t child = ::fork();
    FUZZ_CHECK(child >= 0);
    if (child == 0) {
      ::usleep(1000);
      (void)!::write(p[1], input.data() + cut, input.size() - cut);
      ::_exit(0);
    }
    ::close(p[1]);
    auto split_got = mendro::confirm_action(p[0]);
    ::close(p[0]);
    int status;
    while (::waitpid(child, &status, 0) < 0) {}
    FUZZ_CHECK(same(split_got, expected(input)));
  }
  return 0;
}
