// The update's files: its state in the base directory, the swap beside the running executable and
// the rollback, and the refusal of a file that is not the user's to replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/fs.hpp"
#include "maintenance/update/swap.hpp"
#include "maintenance/update/update_state.hpp"
#include "support/files.hpp"

namespace mendro::update {
namespace {

using testutil::ScratchDir;
namespace fs = std::filesystem;

TEST(UpdateState, IsWrittenWholeAndReadStrictly) {
  ScratchDir dir;
  const std::string path = dir / "quarn_cli.update";
  EXPECT_EQ(read_update_state(path).sequence, 0u); // none yet
  ASSERT_TRUE(write_update_state(path, {.sequence = 1799108584, .checked = 1799108600}));
  const UpdateState back = read_update_state(path);
  EXPECT_EQ(back.sequence, 1799108584u);
  EXPECT_EQ(back.checked, 1799108600);
  EXPECT_EQ(back.available, "");
  ASSERT_TRUE(write_update_state(path, {.sequence = 2, .checked = 3, .available = "0.2.0-rc.1+b7"}));
  EXPECT_EQ(read_update_state(path).available, "0.2.0-rc.1+b7");
  // Nothing but the state itself is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  for (const char* bad : {"", "mendro update state 1\nsequence 1\n", "mendro update state 1\nsequence -1\nchecked 0\n",
                          "mendro update state 1\nsequence 1\nchecked 0\nmore\n", "mendro update state 2\nsequence 1\nchecked 0\n",
                          "mendro update state 1\nsequence 1x\nchecked 0\n",
                          "mendro update state 1\nsequence 1\nchecked 0\navailable \n",
                          "mendro update state 1\nsequence 1\nchecked 0\navailable 1.0 ; rm\n"})
    EXPECT_FALSE(parse_update_state(bad)) << bad;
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
  ScratchDir dir_;
  std::string exe_;
};

TEST_F(UpdateSwap, ReplacesTheFileKeepingItsModeAndThePreviousOne) {
  auto swap = Swap::begin(exe_);
  ASSERT_TRUE(swap && *swap);
  written(**swap, "version 2");
  // A second update in the same directory waits for nobody: it is told at once.
  auto second = Swap::begin(exe_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  ASSERT_TRUE((*swap)->commit());
  EXPECT_EQ(testutil::read_file(exe_), "version 2");
  EXPECT_EQ(testutil::read_file(previous_path(exe_)), "version 1");
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0751));
  swap->reset();
  // Rolling back twice returns to where it was, the path whole at every step.
  ASSERT_TRUE(Swap::roll_back(exe_));
  EXPECT_EQ(testutil::read_file(exe_), "version 1");
  EXPECT_EQ(testutil::read_file(previous_path(exe_)), "version 2");
  ASSERT_TRUE(Swap::roll_back(exe_));
  EXPECT_EQ(testutil::read_file(exe_), "version 2");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(UpdateSwap, AnUpdateThatDoesNotCommitLeavesNothing) {
  {
    auto swap = Swap::begin(exe_);
    ASSERT_TRUE(swap && *swap);
    written(**swap, "half of versi");
  }
  EXPECT_EQ(testutil::read_file(exe_), "version 1");
  EXPECT_FALSE(fs::exists(previous_path(exe_)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  // A killed update's file (no process holds its lock) is swept by the next one.
  testutil::write_file(dir_ / ".app.update-0123456789abcdef", "left by a kill");
  auto swap = Swap::begin(exe_);
  ASSERT_TRUE(swap && *swap);
  EXPECT_FALSE(fs::exists(dir_ / ".app.update-0123456789abcdef"));
  EXPECT_FALSE(Swap::roll_back(exe_)) << "the lock is held, and there is no previous file anyway";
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
