// The update's files: its state in the base directory, the swap beside the running executable and
// the rollback, and the refusal of a file that is not the user's to replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/fs.hpp"
#include "core/path_status.hpp"
#include "maintenance/update/swap.hpp"
#include "maintenance/update/update_state.hpp"
#include "support/files.hpp"

namespace mendro::update {
namespace {

using testutil::ScratchDir;
namespace fs = std::filesystem;

TEST(UpdateState, IsWrittenWholeAndReadStrictly) {
  ScratchDir dir;
  const UpdateStateFiles files = update_state_files(dir.path().string(), "quarn_cli", "stable");
  EXPECT_EQ(files.path, dir / "quarn_cli@stable.update");
  EXPECT_EQ(read_update_state(files).sequence, 0u); // none yet
  ASSERT_TRUE(write_update_state(files.path, {.sequence = 1799108584, .checked = 1799108600}));
  const UpdateState back = read_update_state(files);
  EXPECT_EQ(back.sequence, 1799108584u);
  EXPECT_EQ(back.checked, 1799108600);
  EXPECT_EQ(back.available, "");
  ASSERT_TRUE(write_update_state(files.path, {.sequence = 2, .checked = 3, .available = "0.2.0-rc.1+b7"}));
  EXPECT_EQ(read_update_state(files).available, "0.2.0-rc.1+b7");
  // Nothing but the state itself is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  for (const char* bad : {"", "mendro update state 1\nsequence 1\n", "mendro update state 1\nsequence -1\nchecked 0\n",
                          "mendro update state 1\nsequence 1\nchecked 0\nmore\n", "mendro update state 2\nsequence 1\nchecked 0\n",
                          "mendro update state 1\nsequence 1x\nchecked 0\n",
                          "mendro update state 1\nsequence 1\nchecked 0\navailable \n",
                          "mendro update state 1\nsequence 1\nchecked 0\navailable 1.0 ; rm\n"})
    EXPECT_FALSE(parse_update_state(bad)) << bad;
}

// Each channel has its own state; the one state of all channels that earlier releases wrote gives
// the floor (and the time of the check) of every channel without one yet, never its version.
TEST(UpdateState, EachChannelHasItsOwnAndAnEarlierReleasesStateGivesTheFloor) {
  ScratchDir dir;
  const auto stable = update_state_files(dir.path().string(), "quarn_cli", "stable");
  const auto beta = update_state_files(dir.path().string(), "quarn_cli", "beta");
  EXPECT_EQ(stable.earlier, dir / "quarn_cli.update");
  testutil::write_file(stable.earlier, "mendro update state 1\nsequence 150\nchecked 9\navailable 9.9.9\n");
  for (const auto& files : {stable, beta}) {
    const UpdateState earlier = read_update_state(files);
    EXPECT_EQ(earlier.sequence, 150u) << files.path;
    EXPECT_EQ(earlier.checked, 9) << files.path;
    EXPECT_EQ(earlier.available, "") << files.path;
  }
  ASSERT_TRUE(write_update_state(beta.path, {.sequence = 200, .checked = 10, .available = "0.3.0"}));
  EXPECT_EQ(read_update_state(beta).sequence, 200u);
  EXPECT_EQ(read_update_state(stable).sequence, 150u);
}

// A change reads the state again under its lock (another writer's change is there to build on),
// and the write sweeps only leftovers that no writer holds.
TEST(UpdateState, IsChangedUnderItsLockAndSweepsOnlyWhatNobodyHolds) {
  ScratchDir dir;
  const auto files = update_state_files(dir.path().string(), "quarn_cli", "stable");
  const std::string held = files.path + ".tmp-0123456789abcdef", left = files.path + ".tmp-fedcba9876543210";
  testutil::write_file(held, "another writer's");
  testutil::write_file(left, "a killed writer's");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(write_update_state(files.path, {.sequence = 200, .checked = 1}));
  bool locked = false;
  ASSERT_TRUE(change_update_state(files, [&](UpdateState& s) {
    const int other = ::open((files.path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    locked = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0;
    if (other >= 0) ::close(other);
    EXPECT_EQ(s.sequence, 200u);
    s.sequence = std::max<std::uint64_t>(s.sequence, 150);
    return true;
  }));
  EXPECT_TRUE(locked) << "the change ran without the state's lock";
  EXPECT_EQ(read_update_state(files).sequence, 200u);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(left));
  ::close(holder);
  // A state that cannot be written is a failure, and the state stays as it was.
  fs::remove(files.path);
  fs::create_directories(fs::path(files.path) / "in-the-way");
  EXPECT_FALSE(change_update_state(files, [](UpdateState& s) { return ++s.sequence, true; }));
}

class UpdateSwap : public ::testing::Test {
protected:
  void SetUp() override {
    exe_ = dir_ / "app";
    testutil::write_file(exe_, "version 1", fs::perms(0751));
  }
  std::string written(const Swap& swap, std::string_view bytes) {
    EXPECT_TRUE(write_all(swap.fd(), bytes));
    return swap.new_file_path();
  }
  // The lock of an update that runs the file at the path now.
  Result<std::expected<UpdateLock, Held>> lock() const {
    auto running = path_status(exe_);
    if (!running) return std::unexpected(running.error());
    return UpdateLock::take(exe_, *running);
  }
  // The update of the file at the path, written with BYTES and committed.
  Result<bool> update_to(std::string_view bytes) {
    auto taken = lock();
    if (!taken || !*taken) return fail(Error::WouldBlock);
    auto swap = Swap::begin(std::move(**taken));
    if (!swap) return std::unexpected(swap.error());
    written(*swap, bytes);
    return swap->commit();
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchDir dir_;
  std::string exe_;
};

TEST_F(UpdateSwap, ReplacesTheFileKeepingItsModeAndThePreviousOne) {
  auto taken = lock();
  ASSERT_TRUE(taken && *taken);
  auto swap = Swap::begin(std::move(**taken));
  ASSERT_TRUE(swap);
  written(*swap, "version 2");
  // A second update in the same directory waits for nobody: it is told at once.
  auto second = lock();
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), Held::Busy);
  EXPECT_EQ(swap->commit(), Result<bool>(true));
  EXPECT_EQ(testutil::read_file(exe_), "version 2");
  EXPECT_EQ(testutil::read_file(previous_path(exe_)), "version 1");
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0751));
  swap = fail(Error::WouldBlock); // the lock let go
  // Rolling back twice returns to where it was, the path whole at every step.
  for (const char* expected : {"version 1", "version 2"}) {
    auto again = lock();
    ASSERT_TRUE(again && *again);
    ASSERT_TRUE(roll_back(**again));
    EXPECT_EQ(testutil::read_file(exe_), expected);
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"app", "app.prev"}));
}

TEST_F(UpdateSwap, StopsWhenTheFileIsNoLongerTheRunningOne) {
  auto running = path_status(exe_);
  ASSERT_TRUE(running);
  ASSERT_TRUE(update_to("version 2")); // another update, meanwhile
  auto taken = UpdateLock::take(exe_, *running);
  ASSERT_TRUE(taken);
  ASSERT_FALSE(*taken);
  EXPECT_EQ(taken->error(), Held::Replaced);
  EXPECT_EQ(testutil::read_file(previous_path(exe_)), "version 1");
}

TEST_F(UpdateSwap, SaysWhenThePreviousFileCouldNotBeKept) {
  fs::create_directories(previous_path(exe_) + "/in-the-way");
  EXPECT_EQ(update_to("version 2"), Result<bool>(false));
  EXPECT_EQ(testutil::read_file(exe_), "version 2");
}

TEST_F(UpdateSwap, AnUpdateThatDoesNotCommitLeavesNothing) {
  {
    auto taken = lock();
    ASSERT_TRUE(taken && *taken);
    auto swap = Swap::begin(std::move(**taken));
    ASSERT_TRUE(swap);
    written(*swap, "half of versi");
  }
  EXPECT_EQ(testutil::read_file(exe_), "version 1");
  EXPECT_EQ(listing(), std::vector<std::string>{"app"});
  // A killed update's file (no process holds its lock) is swept by the next one.
  testutil::write_file(dir_ / ".app.update-0123456789abcdef", "left by a kill");
  auto taken = lock();
  ASSERT_TRUE(taken && *taken);
  auto swap = Swap::begin(std::move(**taken));
  ASSERT_TRUE(swap);
  EXPECT_FALSE(fs::exists(dir_ / ".app.update-0123456789abcdef"));
}

// A rollback killed between its steps leaves the current file under a second name as well; the
// next lock, of a rollback or an update, completes what the kill cut short or undoes it.
TEST_F(UpdateSwap, TheNextLockSettlesARollbackCutShort) {
  struct Case {
    const char* killed;
    std::function<void(const std::string& keep)> arrange; // from version 2 at the path, version 1 kept
    const char* at_path;
    const char* previous;
  };
  const Case cases[] = {
      {"before the first rename", [this](const std::string& keep) { fs::create_hard_link(exe_, keep); },
       "version 2", "version 1"},
      {"between the renames",
       [this](const std::string& keep) {
         fs::create_hard_link(exe_, keep);
         fs::rename(previous_path(exe_), exe_);
       },
       "version 1", "version 2"},
  };
  for (const auto& c : cases) {
    fs::remove(previous_path(exe_));
    testutil::write_file(exe_, "version 1", fs::perms(0751));
    ASSERT_TRUE(update_to("version 2"));
    c.arrange(dir_ / ".app.update-rollback");
    auto taken = lock();
    ASSERT_TRUE(taken && *taken) << c.killed;
    EXPECT_EQ(testutil::read_file(exe_), c.at_path) << c.killed;
    EXPECT_EQ(testutil::read_file(previous_path(exe_)), c.previous) << c.killed;
    EXPECT_EQ(listing(), (std::vector<std::string>{"app", "app.prev"})) << c.killed;
  }
}

TEST(UpdateRefusal, NamesPackageManagersAndForeignFiles) {
  struct Case {
    std::string path;
    std::optional<Unreplaceable> refusal;
    std::string where = "";
  };
  const Case trees[] = {
      {"/usr/bin/quarn_cli", Unreplaceable::PackageManaged, "/usr"},
      {"/nix/store/abc-quarn/bin/quarn_cli", Unreplaceable::PackageManaged, "/nix/store"},
      {"/snap/quarn/1/quarn_cli", Unreplaceable::PackageManaged, "/snap"},
      {"/home/linuxbrew/.linuxbrew/bin/quarn_cli", Unreplaceable::PackageManaged, "/home/linuxbrew/.linuxbrew"},
      {"/usr/local/Cellar/quarn/1/bin/quarn_cli", Unreplaceable::PackageManaged, "/usr/local/Cellar"},
      {"/home/eve/.linuxbrew/bin/quarn_cli", Unreplaceable::PackageManaged, "/home/eve/.linuxbrew"},
  };
  for (const auto& c : trees) {
    const Replaceability r = replaceability(c.path, "/home/eve");
    EXPECT_EQ(r.refusal, c.refusal) << c.path;
    EXPECT_EQ(r.where, c.where) << c.path;
  }
  ScratchDir dir;
  testutil::write_file(dir / "mine", "x");
  EXPECT_FALSE(replaceability(dir / "mine", std::nullopt).refusal);
  // /usr/local is the administrator's own, not a package manager's: judged by owner and mode.
  EXPECT_NE(replaceability("/usr/local/bin/quarn_cli", std::nullopt).refusal, Unreplaceable::PackageManaged);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "mine").c_str(), 65534, 65534), 0);
    const Replaceability other = replaceability(dir / "mine", std::nullopt);
    EXPECT_EQ(other.refusal, Unreplaceable::OtherOwner);
    EXPECT_EQ(other.owner, 65534u);
  }
}

} // namespace
} // namespace mendro::update
