// Installations in use: a runtime that keeps running (the stand-in, waiting for a signal) holds its
// installation's lock, so that neither a newer version's cleanup, nor the uninstall, nor a rebuilt
// launcher of the same version takes its files away; once it has ended, they do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

ReleaseShape version(const char* v) {
  ReleaseShape s;
  s.app_version = v;
  return s;
}

RunResult run_in(const PackedLauncher& launcher, const fs::path& home, RunOptions options = {}) {
  options.env = launcher.env(launcher.record_file());
  options.env[0] = "HOME=" + home.string();
  return launcher.run(options);
}

std::string process(pid_t pid) { return "process " + std::to_string(pid) + " (erlexec)"; }

std::string kept_line(const std::string& who) {
  return "[l] Kept older version (v0.1.0): in use by " + who + "; the first run after it ends uninstalls it\n";
}

TEST(InUse, AnOlderRuntimeKeepsItsInstallationUntilItEnds) {
  PackedLauncher v1(version("0.1.0")), v2(version("0.2.0"));
  const fs::path home = v1.home();
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    Running older(v1, home);
    // The runtime holds the lock through the descriptor the launcher handed it.
    EXPECT_NE(std::ranges::find(older.record().fd_links, v1.lock_file().string()), older.record().fd_links.end());
    for (int newer_run = 0; newer_run < 2; ++newer_run) {
      auto r = run_in(v2, home);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err, kept_line(process(older.pid())));
      EXPECT_TRUE(fs::exists(v1.install_dir() / "_metadata.json"));
      EXPECT_TRUE(fs::exists(v1.install_dir() / "releases/COOKIE"));
    }
    older.stop(signal);
    auto r = run_in(v2, home);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "[l] Uninstalled older version (v0.1.0)\n");
    EXPECT_FALSE(fs::exists(v1.install_dir()));
    EXPECT_FALSE(fs::exists(v1.lock_file()));
  }
}

TEST(InUse, AChildThatOutlivesItsRuntimeIsNamed) {
  PackedLauncher v1(version("0.1.0")), v2(version("0.2.0"));
  const fs::path home = v1.home();
  Running older(v1, home, {"STANDIN_CHILD=1"});
  const pid_t runtime = older.pid(), child = older.record().child;
  ASSERT_GT(child, 0);
  older.stop(SIGKILL);
  auto r = run_in(v2, home);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, kept_line(process(child) + ", which the runtime (process " + std::to_string(runtime) +
                             ") started and left running"));
  EXPECT_TRUE(fs::exists(v1.install_dir() / "_metadata.json"));
  older.kill_child();
  // Not the test's child, so not waited for: its end shows as the lock coming free.
  const int lock = ::open(v1.lock_file().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(wait_until([&] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; }));
  ::close(lock);
  r = run_in(v2, home);
  EXPECT_EQ(r.err, "[l] Uninstalled older version (v0.1.0)\n");
}

TEST(InUse, UninstallLeavesAnInstallationInUse) {
  PackedLauncher v1(version("0.1.0"));
  Running running(v1, v1.home());
  RunOptions answer{.args = {"maintenance", "uninstall"}, .input = RunOptions::Input::Bytes, .stdin_bytes = "y\n"};
  // Asked, or told not to ask: neither takes the files from under the runtime.
  for (const auto& options : {answer, RunOptions{.args = {"maintenance", "uninstall", "--yes"}}}) {
    auto r = run_in(v1, v1.home(), options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[!] " + v1.install_dir().string() + " is in use by " + process(running.pid()) +
                         " and stays installed; stop it first (`kill " + std::to_string(running.pid()) +
                         "` asks a runtime to stop gracefully), then uninstall\n");
    EXPECT_TRUE(fs::exists(v1.install_dir() / "_metadata.json"));
  }

  running.stop(SIGTERM);
  auto r = run_in(v1, v1.home(), answer);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(fs::exists(v1.install_dir()));
  EXPECT_FALSE(fs::exists(v1.lock_file()));
}

// What strace has written so far; nothing before it made its file.
std::string trace_of(const fs::path& trace) {
  std::ifstream in(trace, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process whose parent is PARENT, found through the parent each process's stat names.
pid_t child_of(pid_t parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    std::istringstream rest(line.substr(std::min(line.size(), line.rfind(')') + 1)));
    char state = 0;
    pid_t ppid = -1;
    if (rest >> state >> ppid && ppid == parent) return std::stoi(name);
  }
  return -1;
}

// A launcher that waited for another one's unpacking starts too, beside that one's runtime, which
// holds the lock shared from then on. The first one is stopped (strace sends it SIGSTOP) once it has
// created the lock file and before it locks it; the second one then takes the lock and unpacks, and
// once its staging directory shows that, the first one goes on, finds the lock held and waits.
TEST(InUse, ALauncherThatWaitedForAnUnpackingStartsBesideItsRuntime) {
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  PackedLauncher v1(version("0.1.0"));
  const fs::path home = v1.home(), trace = v1.root() / "trace-waited";
  const fs::path staging = v1.base() / (".stage-" + v1.release_shape().install_dir_name());
  fs::create_directories(v1.base());
  std::optional<Running> waited, unpacker;
  std::string failed;
  std::atomic<pid_t> tracer = -1;
  std::atomic<bool> first_ended = false, second_ended = false;
  std::thread first([&] {
    try {
      waited.emplace(v1, home, std::vector<std::string>{},
                     std::vector<std::string>{strace.string(), "-qq", "-o", trace.string(), "-P",
                                              v1.lock_file().string(), "-e", "trace=openat", "-e",
                                              "inject=openat:signal=SIGSTOP:when=2"},
                     v1.root() / "record-waited", [&](pid_t pid) { tracer = pid; });
    } catch (const std::exception& e) {
      failed = std::string("the launcher that waited: ") + e.what();
    }
    first_ended = true;
  });
  const bool stopped =
      wait_until([&] { return trace_of(trace).find("--- stopped by SIGSTOP ---") != std::string::npos; },
                 [&] { return first_ended.load(); });
  std::thread second([&] {
    if (stopped)
      unpacker.emplace(v1, home, std::vector<std::string>{}, std::vector<std::string>{}, v1.root() / "record-unpacker");
    second_ended = true;
  });
  wait_until([&] { return fs::exists(staging) || fs::exists(v1.install_dir() / "_metadata.json"); },
             [&] { return second_ended.load(); });
  // The first one goes on, or, when something went wrong, ends with its tracer.
  if (const pid_t launcher = stopped ? child_of(tracer) : -1; launcher > 0) ::kill(launcher, SIGCONT);
  else if (tracer > 0) ::kill(tracer, SIGKILL);
  second.join();
  first.join();
  ASSERT_TRUE(stopped) << "the launcher under strace was not stopped at its lock file: " << trace_of(trace);
  ASSERT_TRUE(unpacker) << "the launcher that unpacked did not start its runtime";
  ASSERT_TRUE(waited) << failed;
  EXPECT_TRUE(fs::exists(v1.install_dir() / "_metadata.json"));
}

// A runtime whose installation lost its metadata file keeps its files: a launcher does not unpack
// under it, says why, and unpacks once the runtime has ended.
TEST(InUse, AnIncompleteInstallationInUseIsNotUnpackedUnderItsRuntime) {
  PackedLauncher v1(version("0.1.0"));
  Running running(v1, v1.home());
  fs::remove(v1.install_dir() / "_metadata.json");
  auto r = run_in(v1, v1.home());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "error: FileBusy\n[!] " + v1.install_dir().string() +
                       ": the installation is incomplete (its metadata file is missing) and a running process uses "
                       "it, so it is not unpacked again under it; stop the application's running processes and run "
                       "the executable again\n");
  EXPECT_TRUE(fs::exists(v1.install_dir() / "releases/COOKIE"));
  running.stop(SIGTERM);
  r = run_in(v1, v1.home());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(fs::exists(v1.install_dir() / "_metadata.json"));
}

// Two builds of one version (a release rebuilt without a new version): each run starts the build
// its launcher carries, replacing the other's tree, except while that one runs.
TEST(InUse, ARebuiltSameVersionReplacesTheTreeUnlessItRuns) {
  auto build = [](const char* text) {
    return [text](const fs::path& release) { write_file(release / "lib/app-0.1.0/priv/motd.txt", text); };
  };
  PackedLauncher first({}, build("first")), second({}, build("second"));
  const fs::path home = first.home();
  const fs::path motd = first.install_dir() / "lib/app-0.1.0/priv/motd.txt";
  const std::string replaced = "[l] Replaced the installed build of v0.1.0 with the one this executable carries\n";
  auto markers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(first.install_dir()))
      if (e.path().filename().string().starts_with("_payload-")) names.push_back(e.path().filename());
    return names;
  };

  auto r = run_in(first, home);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_in(second, home);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, replaced);
  EXPECT_EQ(read_file(motd), "second");
  EXPECT_EQ(markers(), std::vector<std::string>{second.build_marker()});
  r = run_in(second, home);
  EXPECT_EQ(r.err, "") << "a warm run of the installed build";

  {
    Running serving(second, home);
    r = run_in(first, home);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(read_record(first.record_file())) << "the installed build started";
    const std::string pid = std::to_string(serving.pid());
    EXPECT_EQ(r.err,
              "[w] The installed v0.1.0 is another build than the one this executable carries and is in use by " +
                  process(serving.pid()) + ", so this run starts the installed build; stop it first (`kill " + pid +
                  "` asks a runtime to stop gracefully) and run this executable again to install its own\n");
    EXPECT_EQ(read_file(motd), "second") << "never pulled from under a running runtime";
  }
  r = run_in(first, home);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, replaced);
  EXPECT_EQ(read_file(motd), "first");
  EXPECT_EQ(markers(), std::vector<std::string>{first.build_marker()});
}

} // namespace
} // namespace mendro::e2e
