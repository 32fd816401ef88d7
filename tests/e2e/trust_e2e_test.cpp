// Another user's directories on one machine with two users: root (the victim) and an unprivileged
// user (the attacker, who acts through setpriv). The attacker prepares a base directory with an
// installation of the same release whose erlexec is a script that records who ran it; root's run
// must refuse it in one line with status 1, run nothing of it and leave every file of it as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <map>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

const std::string kAttacker = std::to_string(kUnprivilegedId);

// Runs the shell command as the attacker; throws when it fails.
void as_attacker(const std::string& command) {
  auto result = run("/usr/bin/setpriv", RunOptions{.args = {"--reuid=" + kAttacker, "--regid=" + kAttacker,
                                                            "--clear-groups", "--", "/bin/sh", "-c", command},
                                                   .env = {"PATH=/usr/bin:/bin"}});
  if (result.exit_status != 0)
    throw std::runtime_error("as the attacker: " + command + ": " + result.err + result.out);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A directory of root's making, handed to the attacker.
fs::path attacker_dir(const fs::path& path, mode_t mode = 0755) {
  fs::create_directories(path);
  if (::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("chown " + path.string());
  return path;
}

fs::path root_dir(const fs::path& path, mode_t mode = 0755) {
  fs::create_directories(path);
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
  return path;
}

// Every entry below ROOT with its type, mode, owner and content: what "left as it was" compares.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode)) what += " " + read_file(e.path());
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(e.path()).string();
    out[fs::relative(e.path(), root).string()] = what;
  }
  return out;
}

// The lines of standard error but the two that say the override variable chose the base.
std::vector<std::string> without_override_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (auto& line : testutil::lines(err))
    if (!line.starts_with("[i] ")) lines.push_back(std::move(line));
  return lines;
}

class TrustTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_dir(launcher.root());
    ran = launcher.root() / "ran"; // where the planted program writes
  }

  // The attacker runs the launcher with ASSIGNMENTS (shell words) in DIR, then plants its program in
  // the installation it made below BASE and puts an "older version" beside it for the cleanup.
  void plant(const std::string& assignments, const fs::path& dir, const fs::path& base) {
    as_attacker("cd " + quoted(dir) + " && env -i PATH=/usr/bin:/bin " + assignments + " " + quoted(launcher.exe()) +
                " >/dev/null");
    const fs::path installed = base / launcher.release_shape().install_dir_name();
    as_attacker("printf '#!/bin/sh\\nid -u > " + ran.string() + "\\n' > " +
                quoted(installed / launcher.release_shape().erlexec_path()) + " && mkdir " +
                quoted(base / "quarn_cli_erts-16.1.2_0.0.1") + " && cp " + quoted(installed / "_metadata.json") +
                " " + quoted(base / "quarn_cli_erts-16.1.2_0.0.1/_metadata.json") + " && sed -i s/0.1.0/0.0.1/ " +
                quoted(base / "quarn_cli_erts-16.1.2_0.0.1/_metadata.json"));
    ASSERT_TRUE(fs::exists(installed / "_metadata.json"));
  }

  // The run is refused in one line that names REFUSED and SAYS, with status 1, and nothing ran.
  void expect_refused(const RunResult& result, const fs::path& refused, const std::string& says,
                      const std::string& name) {
    EXPECT_EQ(result.exit_status, 1) << name << ": " << result.err;
    const auto lines = without_override_lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << name << ": " << result.err;
    EXPECT_TRUE(lines[0].starts_with("[!] " + refused.string() + ": ")) << name << ": " << lines[0];
    EXPECT_NE(lines[0].find(says), std::string::npos) << name << ": " << lines[0];
    EXPECT_NE(lines[0].find("`QUARN_CLI_INSTALL_DIR`"), std::string::npos) << name << ": " << lines[0];
    EXPECT_NE(lines[0].find("`QUARN_CLI_TRUSTED_DIR`"), std::string::npos) << name << ": " << lines[0];
    EXPECT_FALSE(fs::exists(ran)) << name << ": the planted program ran";
    EXPECT_FALSE(fs::exists(launcher.record_file())) << name << ": a runtime ran";
  }

  RunResult run_as_root(std::vector<std::string> env, std::optional<fs::path> cwd = {}, std::string input = {},
                        std::vector<std::string> args = {}) {
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("STANDIN_RECORD=" + launcher.record_file().string());
    RunOptions options{.args = std::move(args), .env = std::move(env), .cwd = std::move(cwd)};
    if (!input.empty()) {
      options.input = RunOptions::Input::Bytes;
      options.stdin_bytes = std::move(input);
    }
    return launcher.run(std::move(options));
  }

  PackedLauncher launcher;
  fs::path ran;
};

TEST_F(TrustTest, RootRefusesEveryBaseTheAttackerPrepared) {
  const fs::path r = launcher.root();
  const fs::path eve = attacker_dir(r / "eve");
  // Opened up only once the attacker has planted its installation, which its own runs would refuse.
  const fs::path shared = attacker_dir(r / "shared"); // the attacker's own "shared" directory, then 1777
  const fs::path pub = root_dir(r / "pub");           // root's, then writable by all, not sticky
  attacker_dir(pub / "rootbase");
  as_attacker("mkdir -p " + quoted(eve / "apps") + " " + quoted(eve / "data") + " " + quoted(eve / "home"));
  struct Attack {
    std::string name, assignments;
    fs::path dir, base;
    std::vector<std::string> root_env;
    std::optional<fs::path> cwd;
    fs::path refused;
    std::string says;
    mode_t opened_up = 0; // the refused directory's mode once planted
  } attacks[] = {
      {"HOME empty in the attacker's shared directory", "HOME=", shared, shared / ".local/share/.mendro",
       {"HOME="}, shared, shared, "owned by ", 01777},
      {"the override names the attacker's directory", "QUARN_CLI_INSTALL_DIR=" + (eve / "apps").string(), eve,
       eve / "apps/.mendro", {"QUARN_CLI_INSTALL_DIR=" + (eve / "apps").string(), "HOME=/nonexistent"}, {}, eve,
       "uid " + kAttacker},
      {"XDG_DATA_HOME names the attacker's directory", "XDG_DATA_HOME=" + (eve / "data").string(), eve,
       eve / "data/.mendro", {"XDG_DATA_HOME=" + (eve / "data").string(), "HOME=/nonexistent"}, {}, eve,
       "uid " + kAttacker},
      {"root with the attacker's HOME", "HOME=" + (eve / "home").string(), eve, eve / "home/.local/share/.mendro",
       {"HOME=" + (eve / "home").string()}, {}, eve, "uid " + kAttacker},
      {"root's base under a world-writable directory", "QUARN_CLI_INSTALL_DIR=" + (pub / "rootbase").string(),
       pub / "rootbase", pub / "rootbase/.mendro",
       {"QUARN_CLI_INSTALL_DIR=" + (pub / "rootbase").string(), "HOME=/nonexistent"}, {}, pub, "mode 0777", 0777},
  };
  for (auto& a : attacks) {
    plant(a.assignments, a.dir, a.base);
    if (a.opened_up != 0) {
      ASSERT_EQ(::chmod(a.refused.c_str(), a.opened_up), 0);
    }
    const auto before = snapshot(a.dir);
    expect_refused(run_as_root(a.root_env, a.cwd), a.refused, a.says, a.name);
    EXPECT_EQ(snapshot(a.dir), before) << a.name << ": the attacker's files changed";
    // Nothing is asked and nothing removed.
    auto uninstall = run_as_root(a.root_env, a.cwd, "y\n", {"maintenance", "uninstall"});
    expect_refused(uninstall, a.refused, a.says, a.name + ", maintenance uninstall");
    EXPECT_EQ(uninstall.out.find("[?]"), std::string::npos) << a.name << ": " << uninstall.out;
    EXPECT_EQ(snapshot(a.dir), before) << a.name << ": the uninstall changed the attacker's files";
  }
}

TEST_F(TrustTest, MaintenanceDirectoryAndMetaAnswerWithoutTouchingARefusedBase) {
  const fs::path eve = attacker_dir(launcher.root() / "eve");
  as_attacker("mkdir " + quoted(eve / "data"));
  plant("XDG_DATA_HOME=" + (eve / "data").string(), eve, eve / "data/.mendro");
  const auto before = snapshot(eve);
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (eve / "data").string(), "PATH=/usr/bin:/bin"};

  auto directory = launcher.run(RunOptions{.args = {"maintenance", "directory"}, .env = env});
  EXPECT_EQ(directory.exit_status, 0) << directory.err;
  EXPECT_EQ(directory.out, (eve / "data/.mendro" / launcher.release_shape().install_dir_name()).string() + "\n");
  ASSERT_EQ(testutil::lines(directory.err).size(), 1u) << directory.err;
  EXPECT_TRUE(directory.err.starts_with("[!] " + eve.string() + ": ")) << directory.err;

  auto meta = launcher.run(RunOptions{.args = {"maintenance", "meta"}, .env = env});
  EXPECT_EQ(meta.exit_status, 0) << meta.err;
  EXPECT_TRUE(meta.out.starts_with("{")) << meta.out;
  EXPECT_EQ(meta.err, "");
  EXPECT_EQ(snapshot(eve), before);
  EXPECT_FALSE(fs::exists(ran));
}

// A symbolic link at each level of the base's path: the attacker's link is refused by name, root's
// link is followed and its target judged like any directory.
TEST_F(TrustTest, ASymbolicLinkAtEachLevelOfThePath) {
  const fs::path r = launcher.root();
  const fs::path eve = attacker_dir(r / "eve");
  const std::vector<std::string> levels = {"l1", "l1/l2", "l1/l2/l3", "l1/l2/l3/.mendro"};
  enum class Link { Attackers, RootsToAttackers, RootsToRoots };
  int n = 0;
  for (const auto& level : levels) {
    for (Link link : {Link::Attackers, Link::RootsToAttackers, Link::RootsToRoots}) {
      const std::string name = level + (link == Link::Attackers          ? ", the attacker's link"
                                        : link == Link::RootsToAttackers ? ", root's link to the attacker's"
                                                                         : ", root's link to root's");
      const fs::path chain = root_dir(r / ("chain" + std::to_string(++n)));
      const fs::path at = chain / level;
      root_dir(at.parent_path());
      fs::path target = root_dir(r / ("target" + std::to_string(n)));
      if (link == Link::RootsToAttackers) target = attacker_dir(eve / ("target" + std::to_string(n)));
      fs::create_directory_symlink(target, at);
      if (link == Link::Attackers && ::lchown(at.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
        throw std::runtime_error("lchown");
      auto result = run_as_root({"XDG_DATA_HOME=" + (chain / "l1/l2/l3").string(), "HOME=/nonexistent"});
      if (link == Link::RootsToRoots) {
        EXPECT_EQ(result.exit_status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_TRUE(fs::exists(launcher.record_file())) << name;
        fs::remove(launcher.record_file());
      } else if (link == Link::Attackers) {
        expect_refused(result, at, "a symbolic link owned by ", name);
      } else {
        expect_refused(result, eve, "uid " + kAttacker, name);
      }
    }
  }
}

// What stays trusted: one's own HOME, XDG_DATA_HOME and override, a shared directory of root's
// (sticky, writable by all), and an unprivileged user's 0700 directory under /tmp.
TEST_F(TrustTest, ControlsRunAsBefore) {
  const fs::path r = launcher.root();
  struct Control {
    std::string name;
    std::vector<std::string> env;
  } controls[] = {
      {"root's own HOME", {"HOME=" + root_dir(r / "roothome").string()}},
      {"root's own XDG_DATA_HOME", {"XDG_DATA_HOME=" + root_dir(r / "rootdata").string(), "HOME=/nonexistent"}},
      {"root's own override", {"QUARN_CLI_INSTALL_DIR=" + root_dir(r / "rootapps").string()}},
      {"a shared directory of root's", {"QUARN_CLI_INSTALL_DIR=" + root_dir(r / "share", 01777).string()}},
  };
  for (auto& c : controls) {
    auto result = run_as_root(c.env);
    EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(without_override_lines(result.err), std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(fs::exists(launcher.record_file())) << c.name;
    fs::remove(launcher.record_file());
  }

  // The unprivileged user, in a 0700 directory of its own under /tmp, through setpriv.
  ScratchDir tmp;
  attacker_dir(tmp.path(), 0700);
  const fs::path record = tmp.path() / "record";
  for (int round = 0; round < 2; ++round) { // the first run installs, the second is a warm run
    auto result = run("/usr/bin/setpriv",
                      RunOptions{.args = {"--reuid=" + kAttacker, "--regid=" + kAttacker, "--clear-groups", "--",
                                          launcher.exe().string()},
                                 .env = {"QUARN_CLI_INSTALL_DIR=" + tmp.str(), "HOME=/nonexistent",
                                         "PATH=/usr/bin:/bin", "STANDIN_RECORD=" + record.string()}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(without_override_lines(result.err), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(record)) << "round " << round;
    fs::remove(record);
  }
}

// The trust variable lets one named directory through, with what lies below it, and nothing else.
TEST_F(TrustTest, TheTrustVariableLetsOnlyTheNamedDirectoryThrough) {
  const fs::path r = launcher.root();
  const fs::path mounted = attacker_dir(r / "mounted"); // as a host user's home mounted into a container
  as_attacker("mkdir " + quoted(mounted / "data") + " " + quoted(mounted / "other"));
  const fs::path alias = r / "alias";
  fs::create_directory_symlink(mounted, alias);
  struct Case {
    std::string name, trusted;
    bool runs;
  } cases[] = {
      {"the directory itself", mounted.string(), true},
      {"the directory through a link of root's", alias.string(), true},
      {"a sibling", (mounted / "other").string(), false},
      {"a directory below it only", (mounted / "data").string(), false},
      {"empty", "", false},
  };
  for (auto& c : cases) {
    auto result = run_as_root({"XDG_DATA_HOME=" + (mounted / "data").string(), "HOME=/nonexistent",
                               "QUARN_CLI_TRUSTED_DIR=" + c.trusted});
    if (c.runs) {
      EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.err;
      EXPECT_EQ(result.err, "") << c.name;
      EXPECT_TRUE(fs::exists(launcher.record_file())) << c.name;
      fs::remove(launcher.record_file());
    } else {
      expect_refused(result, mounted, "uid " + kAttacker, c.name);
    }
  }
  // Without the variable the same base is refused: it is never implied.
  expect_refused(run_as_root({"XDG_DATA_HOME=" + (mounted / "data").string(), "HOME=/nonexistent"}), mounted,
                 "uid " + kAttacker, "no variable");
}

// In a base that root prepared for everyone (sticky, writable by all), another user's installation
// of the same version, or its lock, is not used, and its older versions are not removed.
TEST_F(TrustTest, AnotherUsersInstallationInASharedBase) {
  const fs::path r = launcher.root();
  const fs::path shared = root_dir(r / "shared");
  root_dir(shared / ".mendro", 01777);
  plant("QUARN_CLI_INSTALL_DIR=" + shared.string(), shared, shared / ".mendro");
  const auto before = snapshot(shared);
  const fs::path installation = shared / ".mendro" / launcher.release_shape().install_dir_name();
  expect_refused(run_as_root({"QUARN_CLI_INSTALL_DIR=" + shared.string()}), installation, "uid " + kAttacker,
                 "the attacker's installation");
  EXPECT_EQ(snapshot(shared), before);

  // Only the lock is the attacker's: root's installation is not started under it.
  const fs::path other = root_dir(r / "other");
  root_dir(other / ".mendro", 01777);
  const fs::path lock = other / ".mendro" / (launcher.release_shape().install_dir_name() + ".lock");
  as_attacker("touch " + quoted(lock));
  expect_refused(run_as_root({"QUARN_CLI_INSTALL_DIR=" + other.string()}), lock, "uid " + kAttacker,
                 "the attacker's lock");
}

// In a shared base, root's cleanup of older versions passes over another user's older
// installation: it is neither root's to remove nor in root's way.
TEST_F(TrustTest, TheCleanupLeavesAnotherUsersOlderVersion) {
  const fs::path shared = root_dir(launcher.root() / "shared");
  root_dir(shared / ".mendro", 01777);
  const std::vector<std::string> env = {"QUARN_CLI_INSTALL_DIR=" + shared.string()};
  ASSERT_EQ(run_as_root(env).exit_status, 0);
  fs::remove(launcher.record_file());
  const fs::path older = shared / ".mendro/quarn_cli_erts-16.1.2_0.0.1";
  as_attacker("mkdir " + quoted(older) + " && sed s/0.1.0/0.0.1/ " +
              quoted(shared / ".mendro" / launcher.release_shape().install_dir_name() / "_metadata.json") + " > " +
              quoted(older / "_metadata.json"));
  const auto before = snapshot(older);
  auto result = run_as_root(env);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(without_override_lines(result.err), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(launcher.record_file()));
  EXPECT_EQ(snapshot(older), before);
  EXPECT_TRUE(fs::exists(older / "_metadata.json"));
}

// Each file of root's own installation that the runs rely on is refused once another user owns it,
// and used again once it is root's.
TEST_F(TrustTest, AnInstallationsOwnFilesMustBeTheUsersOrRoots) {
  const fs::path base = root_dir(launcher.root() / "own") / ".mendro";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (launcher.root() / "own").string(), "HOME=/nonexistent"};
  ASSERT_EQ(run_as_root(env).exit_status, 0);
  fs::remove(launcher.record_file());
  const fs::path installation = base / launcher.release_shape().install_dir_name();
  // A record of the default path changes nothing while it is root's.
  write_file(installation / "_loader", launcher.loader().deployed_path());
  for (const fs::path& file : {installation / "_metadata.json", base / (launcher.release_shape().install_dir_name() +
                                                                          ".lock"),
                               installation / "_loader", installation}) {
    ASSERT_EQ(::lchown(file.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    expect_refused(run_as_root(env), file, "uid " + kAttacker, file.filename().string());
    ASSERT_EQ(::lchown(file.c_str(), 0, 0), 0);
    auto result = run_as_root(env);
    EXPECT_EQ(result.exit_status, 0) << file << ": " << result.err;
    EXPECT_EQ(result.err, "") << file;
    fs::remove(launcher.record_file());
  }
}

} // namespace
} // namespace mendro::e2e
