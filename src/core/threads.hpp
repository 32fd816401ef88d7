// Work spread over threads: every share runs exactly once, on a thread of its own where one can
// be started and on the calling thread otherwise, so a failed start costs time, never work.
#pragma once
#include <cstddef>
#include <functional>

namespace mendro {

// The processors this process may run on (at least 1).
unsigned usable_processors();

// Runs share(0) .. share(count - 1) and returns once all have returned. Share 0, and every share
// whose thread could not be started, runs on the calling thread. A share that runs out of memory
// ends; once all have, std::bad_alloc is thrown on the calling thread.
void run_shares(unsigned count, const std::function<void(unsigned)>& share);

} // namespace mendro
