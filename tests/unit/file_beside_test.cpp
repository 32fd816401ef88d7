/*
 * Exercises writing a file beside its target under a temporary name and then moving it into place,
 * either over what is there or only where nothing is. Each test gives the target, the rule for
 * temporary names (a prefix and 16 further characters) and a Replacement that sets mode, syncing,
 * locking and which leftovers may be swept. Listing the directory afterwards shows whether a
 * temporary file was left or a stranger's removed. Locks tie the tests together: a writer's lock
 * is what protects its file from another writer's sweep.
 */
#include "core/file_beside.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <atomic>
#include <thread>
#include <vector>
#include <set>
#include <string>

#include "support/files.hpp"

namespace mendro {
namespace {

using testutil::ScratchDir;

constexpr std::string_view kSixteenDigits = "0123456789abcdef";

// A sorted set, so the order in which the directory is listed does not matter.
std::set<std::string> names_in(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  return names;
}

// The common starting point, from which a test changes just the fields it is about. With no exact
// mode, the umask applies to the mode given.
Replacement plain(mode_t mode) {
  return {.mode = mode,
          .exact_mode = std::nullopt,
          .leftovers = FileBeside::Leftovers::All,
          .euid = 0,
          .sync = false,
          .locked = false};
}

TEST(ReplaceBeside, ReplacesTheTargetWithTheModeAsked) {
  struct Case {
    const char* label;
    mode_t umask;
    Replacement how;
    mode_t expected;
  };
  Replacement exact = plain(0600);
  // The mode at creation is 0600, so 0755 can come only from setting it afterwards. The sticky bit
  // shows that more than the nine permission bits are carried over.
  exact.exact_mode = S_ISVTX | 0755;
  exact.locked = true;
  Replacement synced = plain(0666);
  synced.sync = true;
  // Without an exact mode the umask is taken off: 0666 less 022 is 0644, and 0666 less 027 is
  // 0640. Under 077, 0755 would have shrunk to 0700.
  const Case cases[] = {
      {"created mode less the umask", 022, plain(0666), 0644},
      {"a mode set on the descriptor ignores the umask", 077, exact, S_ISVTX | 0755},
      {"synced before the rename", 027, synced, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    testutil::ScopedUmask umask(c.umask);
    // Longer than the new text, so bytes left over from an overwrite in place would show.
    testutil::write_file(dir / "target", "old and longer");
    const std::string prefix = dir / "target.tmp-";
    auto target = SysPath::from(dir / "target");
    ASSERT_TRUE(target);
    ASSERT_TRUE(replace_beside(*target, {prefix, 16}, "new", c.how));
    EXPECT_EQ(testutil::read_file(dir / "target"), "new");
    struct stat st;
    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"target"});
  }
}

TEST(ReplaceBeside, SweepsOnlyTheLeftoversItMayRemove) {
  ScratchDir dir;
  const std::string stale = "t.tmp-" + std::string(kSixteenDigits);
  // Dropping the first digit and adding a 0 gives a second valid name of 16 digits; without the
  // added 0 it is one short and falls outside the rule.
  const std::string held = "t.tmp-" + std::string(kSixteenDigits.substr(1)) + "0";
  const std::string other_rule = "t.tmp-" + std::string(kSixteenDigits.substr(1)); // 15 digits
  for (const auto& name : {stale, held, other_rule}) testutil::write_file(dir / name, "x");
  // A writer still holds its file under its lock.
  const int writer = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // A flock belongs to the open file description, so it holds against another open of the file
  // even within this process.
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  auto target = SysPath::from(dir / "t");
  ASSERT_TRUE(target);
  Replacement own = plain(0644);
  own.leftovers = FileBeside::Leftovers::OwnUnlocked;
  own.euid = ::geteuid();
  ASSERT_TRUE(replace_beside(*target, {dir / "t.tmp-", 16}, "one", own));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"t", held, other_rule}));

  // Where only this user writes, every leftover of the rule goes, held or not.
  ASSERT_TRUE(replace_beside(*target, {dir / "t.tmp-", 16}, "two", plain(0644)));
  // The writer still has its descriptor and lock at this point, so the file went in spite of them.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"t", other_rule}));
  EXPECT_EQ(testutil::read_file(dir / "t"), "two");
  ::close(writer);
}

// Writers of one user that write beside one target at once, each sweeping the others' leftovers
// first: a file made the moment before another's sweep is never lost to it.
TEST(ReplaceBeside, WritersAtOnceNeverSweepEachOthersFreshFiles) {
  ScratchDir dir;
  auto target = SysPath::from(dir / "t");
  ASSERT_TRUE(target);
  Replacement own = plain(0644);
  own.leftovers = FileBeside::Leftovers::OwnUnlocked;
  own.euid = ::geteuid();
  // Without the lock a fresh file would look like an abandoned one to the other writers, and their
  // sweep could remove it before its rename.
  own.locked = true;
  constexpr int kWriters = 4, kWrites = 600;
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      // Failures are counted and the thread goes on, so all 2400 writes are tried; the count is
      // read after the joins.
      for (int i = 0; i < kWrites; ++i)
        if (!replace_beside(*target, {dir / "t.tmp-", 16}, "data", own)) ++failed;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"t"}));
}

TEST(ReplaceBeside, AFailedRenameLeavesTheTargetAndNoFile) {
  ScratchDir dir;
  // A file cannot be renamed over a directory, so this makes the last step fail after the
  // temporary file has been written.
  testutil::write_file(dir / "target/inside", "kept");
  auto target = SysPath::from(dir / "target");
  ASSERT_TRUE(target);
  for (bool locked : {false, true}) {
    Replacement how = plain(0644);
    how.locked = locked;
    auto replaced = replace_beside(*target, {dir / "target.tmp-", 16}, "new", how);
    ASSERT_FALSE(replaced);
    // Shows that the earlier steps went through and that the rename itself was refused.
    EXPECT_EQ(replaced.error().op, SysOp::Rename);
    EXPECT_EQ(testutil::read_file(dir / "target/inside"), "kept");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"target"});
  }
}

// Where nothing was, whatever appeared meanwhile (a file, a link, a directory) stays; nothing is
// left beside it.
TEST(PlaceBeside, NeverReplacesWhatAppearedAtTheTarget) {
  ScratchDir dir;
  auto target = SysPath::from(dir / "target");
  ASSERT_TRUE(target);
  ASSERT_TRUE(place_beside(*target, {dir / "target.tmp-", 16}, "first", plain(0644)));
  EXPECT_EQ(testutil::read_file(dir / "target"), "first");
  struct Case {
    const char* what;
    // Each step starts from what the one before left: the file placed first, then a link in its
    // stead, then a directory in the link's.
    std::function<void()> make;
  } cases[] = {
      {"a file", [&] {}},
      {"a link",
       [&] { std::filesystem::remove(dir / "target"), std::filesystem::create_symlink("nowhere", dir / "target"); }},
      {"a directory",
       [&] { std::filesystem::remove(dir / "target"), std::filesystem::create_directory(dir / "target"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Taken without following links, or the dangling link would count as not found.
    const auto before = std::filesystem::symlink_status(dir / "target").type();
    auto placed = place_beside(*target, {dir / "target.tmp-", 16}, "second", plain(0644));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), Error::PathAlreadyExists);
    EXPECT_EQ(std::filesystem::symlink_status(dir / "target").type(), before);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"target"});
    if (before == std::filesystem::file_type::regular) EXPECT_EQ(testutil::read_file(dir / "target"), "first");
  }
}

} // namespace
} // namespace mendro
