// Memory that runs out on a warm run, under every address-space limit from the launcher's own size
// up: the run ends with status 1 and the line of the step it ran out in, never by a signal.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

TEST(OutOfMemory, EachStepLeadsWithItsOwnLine) {
  if (under_emulation()) GTEST_SKIP() << "under emulation: qemu's own mappings count against the limit";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized launcher maps its runtime and shadow memory beyond any small address-space limit";
#endif
  // Metadata large enough that reading it needs memory of its own, beyond the launcher's small
  // allocation region, and as large as one argument of the packer may be.
  ReleaseShape shape;
  shape.options = std::string(120 * 1024, 'o');
  PackedLauncher launcher(shape);
  auto installed = launcher.run();
  ASSERT_EQ(installed.exit_status, 0) << installed.err;

  // A run soon after the first one compares the loader's bytes (its record is written only once the
  // file has settled), and a loader it cannot decode ends with the decoding's own line.
  const std::set<std::string> step_lines = {
      "error: OutOfMemory\n",                              // the common exit
      "error: Error when parsing metadata: OutOfMemory\n", // the metadata's own
      // the carried loader's decoding, when the loader file is compared with it
      "error: OutOfMemory\n[!] " + launcher.exe().string() +
          ": there is not enough memory to decode what it carries; run it again with more memory\n",
  };
  std::set<std::string> seen;
  bool launched = false;
  const rlim_t size = fs::file_size(launcher.exe());
  for (rlim_t limit = size; limit < size + (4 << 20) && !launched; limit += 16 << 10) {
    auto result = launcher.run(RunOptions{.address_space_limit = limit});
    // Below some size the kernel cannot map the program at all: that is not the launcher's.
    if (result.signal == SIGSEGV && seen.empty()) continue;
    if (result.exit_status == 0) {
      launched = true;
      continue;
    }
    SCOPED_TRACE("limit " + std::to_string(limit));
    EXPECT_EQ(result.exit_status, 1) << "signal " << result.signal;
    EXPECT_TRUE(step_lines.contains(result.err)) << result.err;
    seen.insert(result.err);
  }
  EXPECT_TRUE(launched) << "no limit tried was enough for a warm run";
  EXPECT_TRUE(seen.contains("error: Error when parsing metadata: OutOfMemory\n"));
}

} // namespace
} // namespace mendro::e2e
