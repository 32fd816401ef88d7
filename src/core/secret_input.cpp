#include "core/secret_input.hpp"

#include <termios.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/retry.hpp"
#include "core/scope_guard.hpp"

namespace mendro {

namespace {

void write_to_terminal(std::string_view text) {
  while (!text.empty()) {
    const auto written = retry_interrupted([&] { return ::write(2, text.data(), text.size()); });
    if (written <= 0) return;
    text.remove_prefix(std::size_t(written));
  }
}

} // namespace

bool input_is_terminal() { return ::isatty(0) == 1; }

Result<std::optional<std::string>> read_secret_line(std::string_view prompt, std::size_t limit) {
  termios saved{};
  const bool terminal = input_is_terminal() && ::tcgetattr(0, &saved) == 0;
  if (terminal) {
    write_to_terminal(prompt);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  ScopeGuard restore([&] {
    if (!terminal) return;
    ::tcsetattr(0, TCSAFLUSH, &saved);
    write_to_terminal("\n");
  });
  std::string line;
  for (bool first = true;; first = false) {
    char c = 0;
    const auto got = retry_interrupted([&] { return ::read(0, &c, 1); });
    if (got < 0) return sys_fail(SysOp::Read, errno);
    if (got == 0 && first) return std::optional<std::string>();
    if (got == 0 || c == '\n') break;
    if (line.size() == limit) return fail(Error::FileTooBig);
    line.push_back(c);
  }
  if (line.ends_with('\r')) line.pop_back();
  return std::optional<std::string>(std::move(line));
}

} // namespace mendro
