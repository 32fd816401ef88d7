// The lines a failure value prints, in the one place the driver prints it.
#include "report/failure.hpp"

#include <gtest/gtest.h>

#include "support/capture.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;

TEST(PrintFailure, OutOfMemoryLinesSayWhatHappened) {
  CapturedFd err(2);
  Failure no_room(Error::OutOfMemory);
  no_room.memory_needed = (6u << 20) + (64u << 10);
  no_room.memory_room = 5u << 20;
  print_failure(no_room, "/opt/app", "app", "APP_INSTALL_DIR");
  Failure decoder = failure(Error::OutOfMemory, Problem{Cause::NoMemory, Remedy::MoreMemory, {}}).error();
  print_failure(decoder, "/opt/app", "app", "APP_INSTALL_DIR");
  EXPECT_EQ(err.finish(),
            "error: OutOfMemory\n"
            "[!] /opt/app: unpacking needs 7 MiB of memory for one block and its decoder, and this process may take "
            "only 5 MiB more (its memory cgroup's limit, RLIMIT_AS or MemAvailable); run it again with more memory\n"
            "error: OutOfMemory\n"
            "[!] /opt/app: there is not enough memory to decode what it carries; run it again with more memory\n");
}

} // namespace
} // namespace mendro
