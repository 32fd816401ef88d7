// Where a command-line program meets a machine with no home for it: cron's HOME=/, a service or a
// container without one, an arbitrary user id with no account, a read-only home. The release goes
// to a place of the user's own, saying so in one line on the run that installs there; an explicit
// choice that fails, a refused directory and a name someone else took first are still said. Each
// run is in a private mount namespace with a /tmp of its own.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

// A user id that no account names, as a container's --user gives.
constexpr uid_t kNoAccount = 23456;

std::string fallback_line(const std::string& why, const std::string& base) {
  return "[l] " + why + ", so this release is installed in " + base +
         ", which a reboot or a logout may empty; set `QUARN_CLI_INSTALL_DIR` to a directory of your own to keep it "
         "in a lasting place\n";
}

class FallbackBase : public ::testing::Test {
protected:
  void SetUp() override {
    if (under_emulation()) GTEST_SKIP() << "the base's choice is the same on every target";
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    for (const char* name : {"tmp", "out"}) {
      fs::create_directory(root() / name);
      ASSERT_EQ(::chmod((root() / name).c_str(), 01777), 0);
    }
  }
  const fs::path& root() const { return launcher.root(); }
  // A directory of USER's in the test's directory, MODE.
  fs::path owned(const std::string& name, uid_t user, mode_t mode = 0755) const {
    const fs::path path = root() / name;
    fs::create_directories(path);
    if (::chown(path.c_str(), user, user) != 0 || ::chmod(path.c_str(), mode) != 0)
      throw std::runtime_error("chown " + path.string());
    return path;
  }
  fs::path record() const { return root() / "out/record"; }

  RunResult run(uid_t user, std::vector<std::string> env, const std::string& setup = {}) const {
    fs::remove(record());
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "STANDIN_RECORD=" + seen_in_own_tmp(root(), record())});
    return e2e::run("/usr/bin/unshare",
                    RunOptions{.args = own_tmp_command(OwnTmp{.root = root(), .setup = setup, .user = user},
                                                       {seen_in_own_tmp(root(), launcher.exe())}),
                               .env = env});
  }
  bool launched() const { return read_record(record()).has_value(); }

  PackedLauncher launcher;
};

std::string read_only(const std::string& inside) {
  return "mount --bind '" + inside + "' '" + inside + "' && mount -o remount,bind,ro '" + inside + "'";
}

TEST_F(FallbackBase, WhereNoHomeServesAPlaceOfTheUsersOwn) {
  const uid_t user = kUnprivilegedId;
  const std::string in_tmp = "/tmp/mendro-" + std::to_string(user) + "/.mendro";
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string setup;
    std::string why;  // the line's first words
    std::string base; // where the release goes, as the run sees it
    uid_t user;
  } cases[] = {
      {"HOME not set", {}, "", "HOME is not set", in_tmp, user},
      {"HOME=/, as cron gives", {"HOME=/"}, "", "/.local/share/.mendro: this user may not write there", in_tmp, user},
      {"a read-only home",
       {"HOME=/mnt/home-ro"},
       read_only("/mnt/home-ro"),
       "/mnt/home-ro/.local/share/.mendro: the file system is read-only",
       in_tmp,
       user},
      {"a read-only home that holds the base already",
       {"HOME=/mnt/home-base-ro"},
       read_only("/mnt/home-base-ro"),
       "/mnt/home-base-ro/.local/share/.mendro/" + launcher.release_shape().install_dir_name() +
           ": the file system is read-only",
       in_tmp,
       user},
      {"the runtime directory of a login",
       {"XDG_RUNTIME_DIR=/mnt/run"},
       "",
       "HOME is not set",
       "/mnt/run/.mendro",
       user},
      {"a user id with no account, HOME=/",
       {"HOME=/"},
       "",
       "/.local/share/.mendro: this user may not write there",
       "/tmp/mendro-" + std::to_string(kNoAccount) + "/.mendro",
       kNoAccount},
  };
  if (::getpwuid(kNoAccount) != nullptr) GTEST_SKIP() << "uid " << kNoAccount << " has an account here";
  owned("home-ro", user);
  owned("home-base-ro/.local/share/.mendro", user);
  owned("home-base-ro/.local/share", user), owned("home-base-ro/.local", user), owned("home-base-ro", user);
  owned("run", user, 0700);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(root() / "tmp")) fs::remove_all(entry.path());
    fs::remove_all(root() / "run/.mendro");
    // The first run installs there and says so, the next says nothing; a reboot's empty /tmp is a
    // first run again.
    for (const char* which : {"first run", "warm run"}) {
      SCOPED_TRACE(which);
      auto result = run(c.user, c.env, c.setup);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string_view(which) == "first run" ? fallback_line(c.why, c.base) : "");
      EXPECT_TRUE(launched());
    }
    // The namespace's /mnt is the test's directory, its /tmp the directory's "tmp".
    const fs::path seen = c.base.starts_with("/tmp/") ? root() / c.base.substr(1) : root() / c.base.substr(5);
    EXPECT_TRUE(fs::exists(seen / launcher.release_shape().install_dir_name() / "_metadata.json")) << seen;
    if (c.base.starts_with("/tmp/")) {
      struct stat st {};
      ASSERT_EQ(::lstat(seen.parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << "for the user alone";
      EXPECT_EQ(st.st_uid, c.user);
    }
  }
}

TEST_F(FallbackBase, WhatIsNeverReplacedByAFallback) {
  const uid_t user = kUnprivilegedId;
  const fs::path squatted = root() / "tmp" / ("mendro-" + std::to_string(user));
  owned("ro-apps", user);
  owned("their-home", kNoAccount);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string setup;
    std::function<void()> before;
    std::string err;
  } cases[] = {
      // An explicit choice that fails ends in the guidance, whose cause line says what is wrong.
      {"the override on a read-only file system",
       {"QUARN_CLI_INSTALL_DIR=/mnt/ro-apps"},
       read_only("/mnt/ro-apps"),
       [] {},
       "[i] Install path is being overridden using `QUARN_CLI_INSTALL_DIR`\n"
       "[i] New install path is: /mnt/ro-apps\n"
       "[!] We could not install this application to the default directory.\n"
       "[!] /mnt/ro-apps/.mendro: the file system is read-only\n"
       "[!] Please override the default quarn_cli install directory using the `QUARN_CLI_INSTALL_DIR` environment "
       "variable.\n"
       "[!] On Linux or MacOS you can run the command: `export QUARN_CLI_INSTALL_DIR=/some/other/path`\n"
       "[!] On Windows you can use: `SET QUARN_CLI_INSTALL_DIR=D:\\some\\other\\path`\n"},
      {"another user's home",
       {"HOME=/mnt/their-home"},
       "",
       [] {},
       "[!] /mnt/their-home: owned by uid 23456, neither this user nor root, so nothing there is run, written or "
       "removed; set `QUARN_CLI_INSTALL_DIR` to a directory of your own, or, if this one is yours to trust, set "
       "`QUARN_CLI_TRUSTED_DIR` to it\n"},
      // Another user made the name first, to have this user run what it puts there.
      {"the fallback's name taken by another user",
       {},
       "",
       [&] { owned("tmp/mendro-" + std::to_string(user), kNoAccount, 0777); },
       "[!] /tmp/mendro-65534: owned by uid 23456, neither this user nor root, so nothing there is run, written or "
       "removed; set `QUARN_CLI_INSTALL_DIR` to a directory of your own, or, if this one is yours to trust, set "
       "`QUARN_CLI_TRUSTED_DIR` to it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(root() / "tmp")) fs::remove_all(entry.path());
    c.before();
    auto result = run(user, c.env, c.setup);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(launched());
    // Nothing was made or put anywhere else.
    if (fs::exists(squatted)) {
      struct stat st {};
      ASSERT_EQ(::lstat(squatted.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNoAccount) << "only the squatter's own directory is there";
      EXPECT_TRUE(fs::is_empty(squatted));
    }
  }
}

} // namespace
} // namespace mendro::e2e
