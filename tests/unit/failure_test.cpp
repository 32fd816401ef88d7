// The lines a failure value prints, in the one place the driver prints it.
#include "report/failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "launch/exec.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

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

// A code no table names still says which call failed and what the system said.
TEST(PrintFailure, AnUnexpectedSystemErrorNamesTheCallAndTheSystemsWords) {
  CapturedFd err(2);
  print_failure(Failure(Error::of(SysOp::Listing, ENOENT)), "/opt/app", "app", "APP_INSTALL_DIR");
  Failure at_path(Error::of(SysOp::Sync, EBADF));
  at_path.path = "/home/u/.local/share/app";
  print_failure(at_path, "/opt/app", "app", "APP_INSTALL_DIR");
  print_failure(Failure(Error::Unexpected), "/opt/app", "app", "APP_INSTALL_DIR"); // no call: the name alone
  EXPECT_EQ(err.finish(),
            "error: Unexpected\n"
            "[!] /opt/app: listing a directory failed: No such file or directory (errno 2); run it again, and report "
            "this line if it recurs\n"
            "error: Unexpected\n"
            "[!] /home/u/.local/share/app: flushing to the disk failed: Bad file descriptor (errno 9); run it again, "
            "and report this line if it recurs\n"
            "error: Unexpected\n");
}

// A system call's failure reaches the failure the driver prints whole, through the steps between:
// its name, which call and the system's code.
TEST(ErrorChain, ASystemFailureArrivesWithItsCallAndCode) {
  testutil::ScratchDir dir;
  const InstallDir install = install_dir_at(dir.str(), "app");
  ReleasePaths paths = build_release_paths(install, "1.0.0", "1");
  testutil::EnvBlock env{};
  auto plan = prepare_launch(install, paths, {}, "/own", env.env()); // no cookie file there
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().error, Error::FileNotFound);
  EXPECT_EQ(plan.error().error.op, SysOp::Open);
  EXPECT_EQ(plan.error().error.code, ENOENT);
  EXPECT_EQ(system_text(plan.error().error), "No such file or directory");
}

} // namespace
} // namespace mendro
