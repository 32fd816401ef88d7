// What the packer shows while it compresses: a bar on a terminal, a line per quarter elsewhere,
// nothing with -q.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

class ProgressTest : public ::testing::Test {
protected:
  ScratchDir dir;
  fs::path release = dir.path() / "release";
  fs::path launcher = dir.path() / "demo";

  void SetUp() override {
    make_release(release);
    write_file(release / "lib/demo-0.1.0/priv/data", std::string(1 << 20, 'x'));
  }
};

// Runs ARGV with a terminal as its standard streams; returns its status and all it wrote.
RunResult run_on_terminal(const std::vector<std::string>& argv) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  RunResult result;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; // EIO once the child has closed its side
    result.out.append(buffer, std::size_t(n));
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST_F(ProgressTest, PlainLineAtEachQuarterWhenNotATerminal) {
  auto result = run(pack_argv(release, launcher));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto err = lines(result.err);
  ASSERT_EQ(err.size(), 4u) << result.err;
  EXPECT_TRUE(err[0].starts_with("mendro-pack: compressing: 25% (")) << err[0];
  EXPECT_TRUE(err[1].starts_with("mendro-pack: compressing: 50% (")) << err[1];
  EXPECT_TRUE(err[2].starts_with("mendro-pack: compressing: 75% (")) << err[2];
  EXPECT_TRUE(err[3].starts_with("mendro-pack: compressing: 100% (")) << err[3];
  EXPECT_NE(err[3].find(" MB/s)"), std::string::npos) << err[3];
  EXPECT_EQ(result.err.find('\r'), std::string::npos);
}

TEST_F(ProgressTest, BarRedrawnInPlaceOnATerminal) {
  auto result = run_on_terminal(pack_argv(release, launcher));
  ASSERT_EQ(result.status, 0) << result.out;
  // The terminal turns each line feed into CR LF; the bar's own returns stand alone.
  const auto bar_end = result.out.find("\r\n");
  ASSERT_NE(bar_end, std::string::npos) << result.out;
  const std::string bar = result.out.substr(0, bar_end);
  EXPECT_TRUE(bar.starts_with("\rmendro-pack: compressing [")) << bar;
  const std::string last = bar.substr(bar.rfind('\r'));
  EXPECT_NE(last.find("[########################] 100%"), std::string::npos) << last;
  EXPECT_NE(last.find("/s"), std::string::npos) << last;
  EXPECT_EQ(bar.find('\n'), std::string::npos) << "the bar is one line";
  // Then the summary, on a line of its own.
  EXPECT_TRUE(result.out.substr(bar_end + 2).starts_with("mendro-pack: 9 entries")) << result.out;
}

TEST_F(ProgressTest, QuietShowsNothingEvenOnATerminal) {
  auto result = run_on_terminal(pack_argv(release, launcher, {"-q"}));
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace mendro::pack::test
