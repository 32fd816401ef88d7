// What the packer shows while it compresses or verifies: on a terminal one line redrawn in place
// and cleared at the end, elsewhere no progress at all; only the summary line, and with -q not
// even that.
#include <gtest/gtest.h>

#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

struct Shown {
  const char* name;
  bool verify;   // mendro-pack verify rather than a pack
  bool terminal; // standard streams on a terminal
  bool quiet;
};

void PrintTo(const Shown& c, std::ostream* os) { *os << c.name; }

class ProgressTest : public ::testing::TestWithParam<Shown> {
protected:
  ScratchDir dir;
  fs::path release = dir.path() / "release";
  fs::path launcher = dir.path() / "demo";

  void SetUp() override {
    make_release(release);
    write_file(release / "lib/demo-0.1.0/priv/data", std::string(1 << 20, 'x'));
  }
};

TEST_P(ProgressTest, ProgressOnATerminalOnlyAndOneSummaryLine) {
  const Shown& c = GetParam();
  const std::vector<std::string> quiet = c.quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{};
  std::vector<std::string> argv = pack_argv(release, launcher, quiet);
  std::string label = "compressing", summary = "mendro-pack: 9 entries, ";
  if (c.verify) {
    ASSERT_EQ(pack(release, launcher, {"-q"}).exit_status, 0);
    argv = {test_config::kPacker, "verify"};
    argv.insert(argv.end(), quiet.begin(), quiet.end());
    argv.push_back(launcher.string());
    label = "verifying";
    summary = "mendro-pack: " + launcher.string() + ": OK: 9 entries, ";
  }

  if (!c.terminal) {
    auto result = run(argv);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (c.quiet) {
      EXPECT_EQ(result.out, "");
    } else {
      ASSERT_EQ(lines(result.out).size(), 1u) << result.out;
      EXPECT_TRUE(result.out.starts_with(summary)) << result.out;
    }
    return;
  }

  auto result = run_on_terminal(argv);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  if (c.quiet) {
    EXPECT_EQ(result.out, "");
    return;
  }
  // The terminal turns each line feed into CR LF; the progress line's own returns stand alone.
  const auto summary_at = result.out.find(summary);
  ASSERT_NE(summary_at, std::string::npos) << result.out;
  const std::string progress = result.out.substr(0, summary_at);
  EXPECT_TRUE(progress.starts_with("\rmendro-pack: " + label + " [")) << progress;
  EXPECT_EQ(progress.find('\n'), std::string::npos) << "the progress is one line";
  // Cleared at the end, so that the summary takes its place.
  EXPECT_TRUE(progress.ends_with("\r\033[K")) << progress;
  EXPECT_TRUE(result.out.ends_with("\r\n")) << result.out;
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "the summary is the one line after it";
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProgressTest,
                         ::testing::Values(Shown{"PackNotATerminal", false, false, false},
                                           Shown{"PackOnATerminal", false, true, false},
                                           Shown{"PackQuietOnATerminal", false, true, true},
                                           Shown{"PackQuietNotATerminal", false, false, true},
                                           Shown{"VerifyNotATerminal", true, false, false},
                                           Shown{"VerifyOnATerminal", true, true, false},
                                           Shown{"VerifyQuietOnATerminal", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mendro::pack::test
