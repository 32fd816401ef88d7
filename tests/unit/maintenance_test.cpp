/*
 * Checks the maintenance commands and the yes/no question asked before an uninstall. A test queues
 * its input in a PacketInput, then captured() runs the code with descriptors 1 and 2 redirected,
 * and the result is compared with the exact text on both. The Maintenance fixture points an
 * install directory into a scratch directory, where install() puts files when a case needs them.
 * The write-failure test replaces descriptor 1 itself and so does without captured().
 */
#include "maintenance/maintenance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/capture.hpp"
#include "support/files.hpp"

namespace mendro {
namespace {

constexpr std::string_view kQuestion = "[?] Please confirm this action [y/n]: ";

// Standard input as a sequence of packets: each read returns at most one of them, so the answer
// arrives in exactly these pieces, then the input ends.
class PacketInput {
public:
  // Everything is queued before the code under test runs, so no second thread is needed. Shutting
  // down the write side makes reads report the end of input once the packets are used up; without
  // it, a reader wanting more would block.
  explicit PacketInput(const std::vector<std::string>& packets) {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) throw std::runtime_error("socketpair");
    for (const auto& p : packets)
      if (::send(fds_[1], p.data(), p.size(), 0) != static_cast<ssize_t>(p.size())) throw std::runtime_error("send");
    ::shutdown(fds_[1], SHUT_WR);
  }
  ~PacketInput() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Still owned by this object, which closes it on destruction; callers only borrow it.
  int fd() const { return fds_[0]; }

private:
  int fds_[2];
};

struct Outputs {
  std::string out, err;
};

// Runs f with standard output and standard error captured separately, and hands back its result.
// Both captures are read out before returning, so the caller's expectations run after the
// redirected part is over.
template <typename F>
auto captured(Outputs& outputs, F&& f) {
  testutil::CapturedFd out(1), err(2);
  auto result = f();
  outputs.out = out.finish();
  outputs.err = err.finish();
  return result;
}

TEST(ConfirmAction, AnswerBuffer) {
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    // The first byte decides: y or Y means yes, so "Yep" passes while " y" and an empty line mean
    // no. The line feed must be among the first eight bytes: "yyyyyyy\n" just fits, but "yyyyyyyy"
    // is too long even if a line feed follows. Pieces add up, so "Ya" and "bcdef\n" make exactly
    // eight. Input that ends after one to seven bytes is still an answer; ending with none is
    // EndOfStream.
    Result<Answer> expected;
  };
  const Case cases[] = {
      {"y", {"y\n"}, Answer::Yes},
      {"Y", {"Y\n"}, Answer::Yes},
      {"yes", {"yes\n"}, Answer::Yes},
      {"Yep and more after the line", {"Yep\nnot read"}, Answer::Yes},
      {"n", {"n\n"}, Answer::No},
      {"ok", {"ok\n"}, Answer::No},
      {"leading space", {" y\n"}, Answer::No},
      {"empty line", {"\n"}, Answer::No},
      {"seven bytes then line feed", {"yyyyyyy\n"}, Answer::Yes},
      {"eight bytes without line feed", {"yyyyyyyy\n"}, fail(Error::StreamTooLong)},
      {"eight bytes then end", {"yyyyyyyy"}, fail(Error::StreamTooLong)},
      {"ten bytes", {"Yes please\n"}, fail(Error::StreamTooLong)},
      {"no line feed then end", {"y"}, Answer::Yes},
      {"seven bytes then end", {"nnnnnnn"}, Answer::No},
      {"end at once", {}, fail(Error::EndOfStream)},
      {"pieces joined", {"y", "e", "s\n"}, Answer::Yes},
      {"pieces fill the buffer", {"abcd", "efgh", "\n"}, fail(Error::StreamTooLong)},
      {"line feed in a later piece", {"Ya", "bcdef\n"}, Answer::Yes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketInput input(c.packets);
    Outputs outputs;
    auto answer = captured(outputs, [&] { return confirm_action(input.fd()); });
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(outputs.out, kQuestion);
    EXPECT_EQ(outputs.err, "");
  }
}

TEST(ConfirmAction, ReadFailure) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Outputs outputs;
  // The write end cannot be read from.
  auto answer = captured(outputs, [&] { return confirm_action(p[1]); });
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(answer, fail(Error::ReadFailed));
}

struct Maintenance : ::testing::Test {
  testutil::ScratchDir scratch;
  // Initialised from scratch, so it must stay declared after it. The fixture creates nothing at
  // dir.path until install() is called.
  InstallDir dir = install_dir_at(scratch.str(), "app");

  // The lib directory makes the install more than a single file, so an uninstall has to remove a
  // tree. The directories come first because ofstream does not create them.
  void install() {
    std::filesystem::create_directories(dir.path + "/lib");
    std::ofstream(dir.metadata_path) << "{}";
  }
  // Reduces a failure to its error code, so that a case can state its expected status as a plain
  // Result<int>.
  Result<int> run(std::vector<std::string> args, const std::vector<std::string>& input, Outputs& outputs) {
    PacketInput in(input);
    auto status = captured(outputs, [&] { return run_maintenance(args, dir, "{\"meta\":1}", in.fd()); });
    if (!status) return fail(status.error().error);
    return *status;
  }
};

TEST_F(Maintenance, CommandsWithoutQuestion) {
  struct Case {
    std::vector<std::string> args;
    Outputs expected;
  };
  // Unknown words, including a wrong case or a trailing space, print nothing and still return 0.
  // Words after `directory` are ignored, so the `uninstall` there must not remove anything. `meta`
  // prints the text passed in by run(), without a line feed, and not the "{}" stored in the
  // metadata file.
  const Case cases[] = {
      {{"maintenance"}, {"", "[w] No sub-command provided!\n"}},
      {{"maintenance", "Uninstall"}, {"", ""}},
      {{"maintenance", "uninstall "}, {"", ""}},
      {{"maintenance", ""}, {"", ""}},
      {{"maintenance", "directory"}, {scratch / "app\n", ""}},
      {{"maintenance", "directory", "uninstall", "x"}, {scratch / "app\n", ""}},
      {{"maintenance", "meta"}, {"{\"meta\":1}", ""}},
  };
  install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outputs outputs;
    EXPECT_EQ(run(c.args, {}, outputs), 0);
    EXPECT_EQ(outputs.out, c.expected.out);
    EXPECT_EQ(outputs.err, c.expected.err);
    EXPECT_TRUE(std::filesystem::exists(dir.metadata_path));
  }
}

TEST_F(Maintenance, ResultThatCannotBeWritten) {
  for (const char* command : {"directory", "meta"}) {
    SCOPED_TRACE(command);
    // Descriptor 1 open for reading only: the write fails.
    int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 10);
    int readonly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(readonly, 1);
    auto status = run_maintenance(std::vector<std::string>{"maintenance", command}, dir, "{}", 0);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(readonly);
    // Checked only after descriptor 1 is restored, so that a failure message can reach the real
    // output.
    EXPECT_EQ(status.error().error, Error::WriteFailed);
  }
}

TEST_F(Maintenance, Uninstall) {
  const std::string warning = "[w] This will uninstall the application runtime for this Mendro binary!\n";
  // The question ends without a line feed and the answer is not echoed, so the next message
  // follows on the same line.
  const std::string deleted =
      std::string(kQuestion) + "[i] Deleting directory: " + dir.path + "\n[i] Uninstall complete!\n[i] Quitting.\n";
  struct Case {
    const char* name;
    bool installed;
    std::vector<std::string> input;
    Result<int> status;
    Outputs expected;
    // True also where nothing was installed: the uninstall then reports the same success, and the
    // directory is absent either way.
    bool removed;
    std::vector<std::string> words{}; // after "uninstall"
  };
  // Expected only when the input ends without an answer; an answer that is too long gets the error
  // line alone.
  const std::string kWithoutAnswer =
      "[!] Where nobody can answer, as in a script, `maintenance uninstall --yes` uninstalls without the question\n";
  // Declining is not a failure: the status is 0 and the install stays. With --yes both the warning
  // and the question disappear, so substr cuts the question off the front of `deleted`. Another
  // word such as -y does not skip the question.
  const Case cases[] = {
      {"yes", true, {"y\n"}, 0, {deleted, warning}, true},
      {"never installed", false, {"y\n"}, 0, {deleted, warning}, true},
      {"no",
       true,
       {"n\n"},
       0,
       {std::string(kQuestion) + "[i] Quitting.\n", warning + "[w] Uninstall was aborted!\n"},
       false},
      {"too long",
       true,
       {"Yes please\n"},
       fail(Error::StreamTooLong),
       {std::string(kQuestion), warning + "[!] Failed to confirm: StreamTooLong\n"},
       false},
      {"no input",
       true,
       {},
       fail(Error::EndOfStream),
       {std::string(kQuestion), warning + "[!] Failed to confirm: EndOfStream\n" + kWithoutAnswer},
       false},
      // Without the question, whatever the input holds.
      {"--yes", true, {}, 0, {deleted.substr(kQuestion.size()), ""}, true, {"--yes"}},
      {"--yes, answered no", true, {"n\n"}, 0, {deleted.substr(kQuestion.size()), ""}, true, {"--yes"}},
      {"--yes, never installed", false, {}, 0, {deleted.substr(kQuestion.size()), ""}, true, {"--yes"}},
      {"another word asks", true, {"n\n"}, 0,
       {std::string(kQuestion) + "[i] Quitting.\n", warning + "[w] Uninstall was aborted!\n"}, false, {"-y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scratch directory, so an install left by an aborted case must go before
    // the next one starts.
    std::filesystem::remove_all(dir.path);
    if (c.installed) install();
    Outputs outputs;
    std::vector<std::string> args = {"maintenance", "uninstall"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(run(args, c.input, outputs), c.status);
    EXPECT_EQ(outputs.out, c.expected.out);
    EXPECT_EQ(outputs.err, c.expected.err);
    EXPECT_EQ(std::filesystem::exists(dir.path), c.installed && !c.removed);
    EXPECT_TRUE(std::filesystem::exists(scratch.str())); // the base stays
  }
}

} // namespace
} // namespace mendro
