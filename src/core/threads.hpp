// Work spread over threads: every share runs exactly once, on a thread of its own where one can
// be started and on the calling thread otherwise, so a failed start costs time, never work.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace mendro {

// The processors this process may run on (at least 1).
unsigned usable_processors();

// Runs share(0) .. share(count - 1) and returns once all have returned. Share 0, and every share
// whose thread could not be started, runs on the calling thread. A share that runs out of memory
// ends; once all have, std::bad_alloc is thrown on the calling thread.
void run_shares(unsigned count, const std::function<void(unsigned)>& share);

// A mutex with one condition, for threads that wait for each other's progress. Lock and wait
// never fail on the kinds these are (default, process-private), so they return nothing.
class Monitor {
public:
  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor();
  void lock();
  void unlock();
  // Waits, the mutex held, until notified (or woken spuriously: callers test again).
  void wait();
  void notify_all();

private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
};

// Holds a monitor's mutex for a scope, and lets go of it for a while on request.
class MonitorLock {
public:
  explicit MonitorLock(Monitor& monitor) : monitor_(monitor) { monitor_.lock(); }
  ~MonitorLock() {
    if (held_) monitor_.unlock();
  }
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;
  void unlock() {
    monitor_.unlock();
    held_ = false;
  }
  void lock() {
    monitor_.lock();
    held_ = true;
  }
  void wait() { monitor_.wait(); }

private:
  Monitor& monitor_;
  bool held_ = true;
};

} // namespace mendro
