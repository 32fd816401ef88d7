/*
 * Checks which owners and modes an installation's base directory may have, from the bare rule up
 * to real directories. Judge hands made-up stat values to the rule, so no files of foreign owners
 * are needed. BaseWalk runs open_trusted_base over directories and links in a scratch directory
 * and compares the descriptor or error with the expected place. PrivateGroup covers the system's
 * user and group databases in a forked child, which answers through its exit status.
 */
#include "install/trust.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "core/accounts.hpp"
#include "core/stat_status.hpp"
#include "support/files.hpp"

namespace mendro {
namespace {

namespace fs = std::filesystem;
using testutil::ScratchDir;

constexpr uid_t kUser = 4321;

struct stat status(uid_t uid, gid_t gid, mode_t mode) {
  struct stat st {};
  st.st_uid = uid;
  st.st_gid = gid;
  st.st_mode = mode;
  return st;
}

TEST(Judge, OwnerAndModeOfDirectoriesFilesAndLinks) {
  const TrustRule rule{.user = kUser, .trusted_dir = {}, .trust_variable = "QUARN_CLI_TRUSTED_DIR"};
  using R = Distrust::Reason;
  // The group numbers name no group this user owns privately, whatever the machine's database.
  struct Case {
    const char* name;
    struct stat st;
    // A write bit for group or others counts against a directory but not against a file: 0666
    // passes with false here, while 0777 with true is refused unless it is a link.
    bool directory;
    // Empty means let through. The sticky bit excuses root's directory but not the user's own:
    // 01777 passes for root and is refused for kUser. Where both write bits are set, as in 0777,
    // the reason expected is OthersMayWrite.
    std::optional<R> refused;
  } cases[] = {
      {"own directory", status(kUser, 9999, S_IFDIR | 0755), true, {}},
      {"root's directory", status(0, 0, S_IFDIR | 0755), true, {}},
      {"another user's directory", status(2000, 9999, S_IFDIR | 0700), true, R::OtherOwner},
      {"root's sticky directory writable by all", status(0, 0, S_IFDIR | 01777), true, {}},
      {"root's sticky directory writable by its group", status(0, 9999, S_IFDIR | 01770), true, {}},
      {"own sticky directory writable by all", status(kUser, 9999, S_IFDIR | 01777), true, R::OthersMayWrite},
      {"root's directory writable by all", status(0, 0, S_IFDIR | 0777), true, R::OthersMayWrite},
      {"own directory writable by all but read by none", status(kUser, 9999, S_IFDIR | 0703), true,
       R::OthersMayWrite},
      {"root's directory writable by a group", status(0, 9999, S_IFDIR | 0775), true, R::GroupMayWrite},
      {"own directory writable by a group of others", status(kUser, 9999, S_IFDIR | 0770), true, R::GroupMayWrite},
      {"own link", status(kUser, 9999, S_IFLNK | 0777), true, {}},
      {"root's link", status(0, 0, S_IFLNK | 0777), true, {}},
      {"another user's link", status(2000, 9999, S_IFLNK | 0777), true, R::OtherOwner},
      {"own file writable by all", status(kUser, 9999, S_IFREG | 0666), false, {}},
      {"root's file", status(0, 0, S_IFREG | 0644), false, {}},
      {"another user's file", status(2000, 9999, S_IFREG | 0644), false, R::OtherOwner},
  };
  for (const auto& c : cases) {
    auto refused = judge(status_of(c.st), "/some/where", rule, c.directory);
    ASSERT_EQ(refused.has_value(), c.refused.has_value()) << c.name;
    if (!refused) continue;
    EXPECT_EQ(refused->reason, *c.refused) << c.name;
    EXPECT_EQ(refused->path, "/some/where") << c.name;
    EXPECT_EQ(refused->link, S_ISLNK(c.st.st_mode)) << c.name;
    EXPECT_EQ(refused->owner, c.st.st_uid) << c.name;
    // The mask drops the file type and keeps the sticky bit with the permissions: S_IFDIR | 0775
    // must come back as 0775.
    EXPECT_EQ(refused->mode, c.st.st_mode & 07777) << c.name;
    EXPECT_EQ(refused->trust_variable, "QUARN_CLI_TRUSTED_DIR") << c.name;
  }
}

TEST(TrustVariableName, FollowsTheOverrideVariable) {
  EXPECT_EQ(trust_variable_name("quarn_cli"), "QUARN_CLI_TRUSTED_DIR");
  EXPECT_EQ(trust_variable_name("my-app2"), "MY-APP2_TRUSTED_DIR");
}

// The walk, as root in a directory of root's.
class BaseWalk : public ::testing::Test {
protected:
  // Whatever mode ScratchDir gave it, the top directory now has no write bit for group or others
  // that could get a walk refused before the case's own directories.
  void SetUp() override { ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0); }

  // The process's own user is the rule's user, so what a test creates counts as its own. The
  // string behind the view has to outlive the walk.
  TrustRule rule(std::optional<std::string_view> trusted = {}) const {
    return TrustRule{.user = ::geteuid(), .trusted_dir = trusted, .trust_variable = "QUARN_CLI_TRUSTED_DIR"};
  }

  // Recognises a directory whatever path led to it. Inode numbers are unique within one file
  // system only, which is enough inside one scratch directory.
  static ino_t inode_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
  }
  static ino_t inode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  }

  ScratchDir dir;
};

TEST_F(BaseWalk, ReachesTheBaseThroughDotsAndLinksMakingWhatIsMissing) {
  fs::create_directories(dir / "a/b");
  fs::create_directory_symlink("b", dir / "a/rel");           // relative, within the directory
  fs::create_directory_symlink(dir / "a", dir / "abs");       // absolute
  // Seen from a/b, "../.." is the scratch directory, abs leads to a and rel to b. So up leads back
  // to a/b, and the case a/b/up/up goes round twice.
  fs::create_directory_symlink("../../abs/rel", dir / "a/b/up"); // through "..", then a link again
  struct Case {
    // Several cases end at a/b/.mendro: the first of them makes it, the later ones have to find
    // the same inode. The last path starts with "..", which at the root stays at the root.
    std::string path;
    fs::path reached;
  } cases[] = {
      {dir / "a/b/new/.mendro", dir / "a/b/new/.mendro"},
      {dir / "a/./b//.mendro/", dir / "a/b/.mendro"},
      {dir / "a/b/../b/.mendro", dir / "a/b/.mendro"},
      {dir / "abs/rel/.mendro", dir / "a/b/.mendro"},
      {dir / "a/b/up/up/.mendro", dir / "a/b/.mendro"},
      {"/../" + dir.str() + "/a/.mendro", dir / "a/.mendro"},
  };
  testutil::ScopedUmask umask(022);
  for (const auto& c : cases) {
    auto walked = open_trusted_base(c.path, rule());
    ASSERT_TRUE(walked) << c.path << ": " << (walked.error().distrust ? walked.error().distrust->path : "");
    EXPECT_EQ(inode_of(walked->fd.get()), inode_of(c.reached)) << c.path;
    EXPECT_FALSE(walked->below_trusted) << c.path;
    EXPECT_EQ(fs::status(c.reached).permissions(), fs::perms(0755)) << c.path;
  }
}

TEST_F(BaseWalk, Failures) {
  testutil::write_file(dir / "file", "");
  fs::create_directory_symlink("loop2", dir / "loop1");
  fs::create_directory_symlink("loop1", dir / "loop2");
  // Missing parts of the path given are made, but not those a link points to: the walk stops at
  // missing-target, the first part of the link's target that is not there.
  fs::create_directory_symlink("missing-target/x", dir / "dangling");
  struct Case {
    std::string path;
    Error error;
    std::string at;
  } cases[] = {
      {dir / "file/.mendro", Error::NotDir, dir / "file"},
      {dir / "loop1/.mendro", Error::SymLinkLoop, ""},
      {dir / "dangling/.mendro", Error::FileNotFound, dir / "missing-target"},
  };
  for (const auto& c : cases) {
    auto walked = open_trusted_base(c.path, rule());
    ASSERT_FALSE(walked) << c.path;
    EXPECT_FALSE(walked.error().distrust) << c.path;
    EXPECT_EQ(walked.error().error, c.error) << c.path;
    if (!c.at.empty()) {
      EXPECT_EQ(walked.error().path, c.at) << c.path;
    }
  }
}

TEST_F(BaseWalk, TheFirstDirectoryRefusedFromTheTopIsNamedAndNothingIsMadeBelowIt) {
  fs::create_directories(dir / "open/wide");
  // Set after the creation, because the umask could have cut the write bits from the mode asked
  // for.
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "open/wide").c_str(), 0777), 0);
  auto walked = open_trusted_base(dir / "open/wide/new/.mendro", rule());
  ASSERT_FALSE(walked);
  ASSERT_TRUE(walked.error().distrust);
  // Both directories are writable by all, so a walk that judged the deepest one first would name
  // open/wide.
  EXPECT_EQ(walked.error().distrust->path, dir / "open");
  EXPECT_EQ(walked.error().distrust->reason, Distrust::Reason::OthersMayWrite);
  EXPECT_FALSE(fs::exists(dir / "open/wide/new"));

  // The trusted directory is let through with what lies below it, known by what it is: named
  // through a link as well.
  fs::create_directory_symlink(dir / "open", dir / "alias");
  const std::string alias = dir / "alias";
  auto trusted = open_trusted_base(dir / "open/wide/new/.mendro", rule(alias));
  ASSERT_TRUE(trusted);
  EXPECT_TRUE(trusted->below_trusted);
  EXPECT_TRUE(fs::is_directory(dir / "open/wide/new/.mendro"));

  // Trusting the lower one leaves the upper one refused.
  const std::string wide = dir / "open/wide";
  // The walk meets open before it reaches wide, and trust does not extend upwards.
  auto lower = open_trusted_base(dir / "open/wide/.mendro", rule(wide));
  ASSERT_FALSE(lower);
  ASSERT_TRUE(lower.error().distrust);
  EXPECT_EQ(lower.error().distrust->path, dir / "open");
}

// The private-group rule against user databases of its own, in a mount namespace of a child.
TEST(PrivateGroup, OnlyTheUsersOwnGroupWithNobodyElseInIt) {
  struct Case {
    const char* name;
    // In a passwd line the third field is the user's number and the fourth that of the primary
    // group. So bob:x:4322:4321 puts bob into group 4321 although the group line lists nobody.
    std::string passwd, group;
    bool private_group;
  } cases[] = {
      {"the user's own group", "root:x:0:0::/:/bin/sh\nada:x:4321:4321::/h:/bin/sh\n", "ada:x:4321:\n", true},
      {"the user listed as its member", "ada:x:4321:4321::/h:/bin/sh\n", "ada:x:4321:ada\n", true},
      {"another member", "ada:x:4321:4321::/h:/bin/sh\n", "ada:x:4321:ada,bob\n", false},
      {"another user's primary group too", "ada:x:4321:4321::/h:/bin/sh\nbob:x:4322:4321::/h:/bin/sh\n",
       "ada:x:4321:\n", false},
      {"named otherwise", "ada:x:4321:4321::/h:/bin/sh\n", "staff:x:4321:\n", false},
      {"a second name for the number", "ada:x:4321:4321::/h:/bin/sh\n", "ada:x:4321:\nstaff:x:4321:\n", false},
      {"not the user's primary group", "ada:x:4321:100::/h:/bin/sh\n", "ada:x:4321:\n", false},
      {"the user is not listed", "bob:x:4322:4321::/h:/bin/sh\n", "ada:x:4321:\n", false},
      {"no databases' lines at all", "", "", false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    testutil::write_file(dir / "passwd", c.passwd);
    testutil::write_file(dir / "group", c.group);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The order matters: a namespace of its own first, then private propagation for every mount,
      // since a shared one would pass the bind mounts on to the system outside. Only then are the
      // databases covered.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount((dir / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
          ::mount((dir / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(99);
      ::_exit(is_private_group(4321, kUser) ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 99) GTEST_SKIP() << "cannot mount in a namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(st) == 1, c.private_group) << c.name;
  }
}

} // namespace
} // namespace mendro
