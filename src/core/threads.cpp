#include "core/threads.hpp"

#include <pthread.h>
#include <sched.h>

#include <new>
#include <vector>

namespace mendro {

namespace {

// musl gives a new thread 128 KiB unless told otherwise, the GNU C library the stack limit (16 MiB
// once start-up has raised it); a share touches a few KiB of it. 1 MiB on both, as address space:
// only touched pages take memory.
constexpr std::size_t kThreadStack = 1 << 20;

struct Share {
  const std::function<void(unsigned)>* run;
  unsigned index;
  bool out_of_memory = false;
};

// The one exception the launcher's code throws, std::bad_alloc, is carried over to the calling
// thread: it must not leave a thread, and the shares still running must end before it goes on.
void run_one(Share& share) {
  try {
    (*share.run)(share.index);
  } catch (const std::bad_alloc&) {
    share.out_of_memory = true;
  }
}

void* run_share(void* arg) {
  run_one(*static_cast<Share*>(arg));
  return nullptr;
}

} // namespace

unsigned usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? unsigned(count) : 1;
}

void run_shares(unsigned count, const std::function<void(unsigned)>& share) {
  if (count == 0) return;
  std::vector<Share> shares(count);
  std::vector<pthread_t> threads(count);
  std::vector<bool> started(count, false);
  pthread_attr_t attributes;
  const bool have_attributes = ::pthread_attr_init(&attributes) == 0;
  if (have_attributes) (void)::pthread_attr_setstacksize(&attributes, kThreadStack);
  for (unsigned i = 1; i < count; ++i) {
    shares[i] = {&share, i};
    started[i] = ::pthread_create(&threads[i], have_attributes ? &attributes : nullptr, run_share, &shares[i]) == 0;
  }
  if (have_attributes) ::pthread_attr_destroy(&attributes);
  shares[0] = {&share, 0};
  run_one(shares[0]);
  for (unsigned i = 1; i < count; ++i)
    if (!started[i]) run_one(shares[i]);
  for (unsigned i = 1; i < count; ++i)
    if (started[i]) (void)::pthread_join(threads[i], nullptr);
  for (const Share& done : shares)
    if (done.out_of_memory) throw std::bad_alloc();
}

Monitor::~Monitor() {
  (void)::pthread_cond_destroy(&changed_);
  (void)::pthread_mutex_destroy(&mutex_);
}

void Monitor::lock() { (void)::pthread_mutex_lock(&mutex_); }
void Monitor::unlock() { (void)::pthread_mutex_unlock(&mutex_); }
void Monitor::wait() { (void)::pthread_cond_wait(&changed_, &mutex_); }
void Monitor::notify_all() { (void)::pthread_cond_broadcast(&changed_); }

} // namespace mendro
