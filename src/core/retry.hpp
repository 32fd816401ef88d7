// The one loop that repeats an interrupted system call, for core's own calls.
#pragma once
#include <cerrno>

namespace mendro {

// Repeats a system call that a signal interrupted; the one place that does. CALL returns -1 and
// sets errno on failure, as system calls do.
template <typename Call>
auto retry_interrupted(Call&& call) {
  for (;;) {
    auto rc = call();
    if (rc != -1 || errno != EINTR) return rc;
  }
}

} // namespace mendro
