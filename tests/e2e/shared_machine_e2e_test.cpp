// One machine, two users (root and the unprivileged one through setpriv), and a /tmp that a reboot
// or a cleaner empties. Every run happens in a private mount namespace whose /tmp is a directory of
// the test's own, so that emptying it is what a reboot does to the shared loader and nothing else
// on the machine sees it. Whoever runs first after a cleaning must break nobody: an installation
// whose shared loader is gone or another user's switches to a loader of its own, once, saying so
// in one line, and never touches the other user's file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <latch>
#include <thread>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

enum class User { Root, Other };

const char* name_of(User user) { return user == User::Root ? "root" : "the other user"; }
User other_than(User user) { return user == User::Root ? User::Other : User::Root; }

struct stat status_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

class Machine {
public:
  Machine() : tmp_(launcher_.root() / "tmp") {
    chmod_or_throw(launcher_.root(), 0755);
    fs::create_directory(tmp_);
    chmod_or_throw(tmp_, 01777);
    for (User user : {User::Root, User::Other}) {
      fs::create_directories(home(user));
      if (user == User::Other && ::chown(home(user).c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
        throw std::runtime_error("chown " + home(user).string());
    }
  }

  const PackedLauncher& launcher() const { return launcher_; }
  fs::path home(User user) const { return launcher_.root() / (user == User::Root ? "home-root" : "home-other"); }
  fs::path record(User user) const { return home(user) / "record"; }
  // The shared loader as the machine's /tmp holds it.
  fs::path shared_loader() const { return tmp_ / fs::path(launcher_.loader().deployed_path()).filename(); }
  fs::path install_dir(User user) const {
    return home(user) / ".local/share/.mendro" / launcher_.release_shape().install_dir_name();
  }
  // The installation's own loader, and the same path as the runs see it.
  fs::path own_loader(User user) const { return install_dir(user) / shared_loader().filename(); }
  std::string inside(const fs::path& path) const { return seen_in_own_tmp(launcher_.root(), path); }
  fs::path erlexec(User user) const { return install_dir(user) / launcher_.release_shape().erlexec_path(); }

  // What a reboot or a cleaner leaves of /tmp: nothing.
  void clean_tmp() const {
    for (const auto& entry : fs::directory_iterator(tmp_)) fs::remove_all(entry.path());
  }

  // The arguments that run the launcher as USER in a namespace of this machine.
  std::vector<std::string> command(User user, const std::vector<std::string>& args) const {
    std::vector<std::string> program = {inside(launcher_.exe())};
    program.insert(program.end(), args.begin(), args.end());
    return own_tmp_command(OwnTmp{.root = launcher_.root(),
                                  .setup = {},
                                  .user = user == User::Other ? std::optional<uid_t>(kUnprivilegedId) : std::nullopt},
                           program);
  }
  std::vector<std::string> env(User user, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"HOME=" + inside(home(user)), "PATH=/usr/bin:/bin",
                                    "STANDIN_RECORD=" + inside(record(user))};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  RunResult run(User user, const std::vector<std::string>& args = {}, const std::vector<std::string>& env_extra = {}) const {
    fs::remove(record(user));
    return e2e::run("/usr/bin/unshare", RunOptions{.args = command(user, args), .env = env(user, env_extra)});
  }
  bool launched(User user) const { return read_record(record(user)).has_value(); }

private:
  static void chmod_or_throw(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
  }

  PackedLauncher launcher_;
  fs::path tmp_;
};

// The one line of the run that switches, naming the shared loader and the new one as the run sees
// them.
std::string switched_line(const Machine& m, User user, const std::string& cause) {
  return "[l] /tmp/" + m.shared_loader().filename().string() + ": " + cause +
         "; this installation runs on a loader of its own from now on: " + m.inside(m.own_loader(user)) + "\n";
}
const std::string kMissing = "the program interpreter that the runtime names is missing";
const std::string kOtherUsers = "something there belongs to another user or is not a plain file, so it is not used";

// Launched, with nothing on standard output and exactly ERR on standard error.
void expect_launched(const Machine& m, User user, const RunResult& result, const std::string& err,
                     const std::string& when) {
  EXPECT_EQ(result.exit_status, 0) << name_of(user) << ", " << when << ": " << result.err;
  EXPECT_EQ(result.out, "") << name_of(user) << ", " << when;
  EXPECT_EQ(result.err, err) << name_of(user) << ", " << when;
  EXPECT_TRUE(m.launched(user)) << name_of(user) << ", " << when;
}

void expect_own_loader(const Machine& m, User user) {
  EXPECT_EQ(read_file(m.own_loader(user)), read_file(m.launcher().loader().image())) << name_of(user);
  EXPECT_EQ(read_file(m.install_dir(user) / "_loader"), m.inside(m.own_loader(user))) << name_of(user);
  EXPECT_EQ(interpreter_of(m.erlexec(user)), m.inside(m.own_loader(user))) << name_of(user);
}

// The case, in both orders: the first user installs, /tmp is emptied, the other user runs
// the file first and so deploys the shared loader as theirs. The first user's next run switches,
// in one line, and leaves that file as it is; cleanings after that break nobody.
TEST(SharedMachine, ACleaningOfTmpThenTheOtherUserFirstInBothOrders) {
  for (User first : {User::Root, User::Other}) {
    SCOPED_TRACE(std::string(name_of(first)) + " first");
    Machine m;
    const User second = other_than(first);
    expect_launched(m, first, m.run(first), "", "first install");
    m.clean_tmp();
    expect_launched(m, second, m.run(second), "", "first install after the cleaning");
    const struct stat theirs = status_of(m.shared_loader());
    ASSERT_EQ(theirs.st_uid, second == User::Root ? 0u : kUnprivilegedId);

    // Root's file serves everybody: only the other user's file makes root switch.
    const bool switches = second == User::Other;
    expect_launched(m, first, m.run(first), switches ? switched_line(m, first, kOtherUsers) : "", "next run");
    expect_launched(m, first, m.run(first), "", "the run after");
    expect_launched(m, second, m.run(second), "", "warm run");
    const struct stat after = status_of(m.shared_loader());
    EXPECT_EQ(after.st_ino, theirs.st_ino) << "the other user's file is never replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, theirs.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_uid, theirs.st_uid);
    if (switches) expect_own_loader(m, first);

    // Any number of cleanings more, whoever comes first: each installation that still names the
    // shared loader switches once, the others do not notice.
    bool switched[2] = {switches, false};
    for (int round = 0; round < 3; ++round) {
      m.clean_tmp();
      for (User user : round % 2 == 0 ? std::vector{second, first} : std::vector{first, second}) {
        bool& done = switched[user == first ? 0 : 1];
        expect_launched(m, user, m.run(user), done ? "" : switched_line(m, user, kMissing),
                        "after cleaning " + std::to_string(round + 1));
        done = true;
      }
      EXPECT_FALSE(fs::exists(m.shared_loader())) << "no run puts the shared file back";
    }
    expect_own_loader(m, first);
    expect_own_loader(m, second);
  }
}

// A base root prepared for everyone: root's installation there names a loader of its own from its
// first run, so that no cleaning of /tmp makes it depend on a file another user put back, which
// the others could neither trust nor change root's installation away from.
TEST(SharedMachine, RootsInstallationInABaseForEveryoneNeedsNothingUnderTmp) {
  Machine m;
  const fs::path base = m.launcher().root() / "for-everyone";
  fs::create_directory(base);
  const std::vector<std::string> shared_base = {"QUARN_CLI_INSTALL_DIR=" + m.inside(base)};
  const fs::path installation = base / ".mendro" / m.launcher().release_shape().install_dir_name();
  const fs::path own = installation / m.shared_loader().filename();
  auto expect_runs = [&](User user, const std::string& when) {
    auto result = m.run(user, {}, shared_base);
    EXPECT_EQ(result.exit_status, 0) << name_of(user) << ", " << when << ": " << result.err;
    for (const auto& line : testutil::lines(result.err))  // the override's two lines only
      EXPECT_TRUE(line.starts_with("[i] ")) << name_of(user) << ", " << when << ": " << line;
    EXPECT_TRUE(m.launched(user)) << name_of(user) << ", " << when;
  };
  expect_runs(User::Root, "first install");
  EXPECT_EQ(interpreter_of(installation / m.launcher().release_shape().erlexec_path()), m.inside(own));
  EXPECT_EQ(read_file(own), read_file(m.launcher().loader().image()));
  for (int round = 0; round < 2; ++round) {
    m.clean_tmp();
    expect_runs(User::Other, "first after cleaning " + std::to_string(round + 1));
    EXPECT_FALSE(fs::exists(m.shared_loader())) << "nothing is put under /tmp for root's installation";
    expect_runs(User::Root, "root after cleaning " + std::to_string(round + 1));
  }
}

// Both users' first runs at once, and both users' first runs after a cleaning at once, a few
// rounds: every run launches; the first installs say nothing, the runs after the cleaning one line
// each.
TEST(SharedMachine, ConcurrentFirstRunsOfBothUsers) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Machine m;
    auto both = [&](const std::string& when) {
      RunResult results[2];
      std::latch start(2);
      std::thread threads[2];
      for (User user : {User::Root, User::Other})
        threads[int(user)] = std::thread([&, user] {
          start.arrive_and_wait();
          results[int(user)] = m.run(user);
        });
      for (auto& t : threads) t.join();
      std::vector<std::string> errs;
      for (User user : {User::Root, User::Other}) {
        EXPECT_EQ(results[int(user)].exit_status, 0) << name_of(user) << ", " << when << ": " << results[int(user)].err;
        EXPECT_EQ(results[int(user)].out, "") << name_of(user) << ", " << when;
        EXPECT_TRUE(m.launched(user)) << name_of(user) << ", " << when;
        errs.push_back(results[int(user)].err);
      }
      return errs;
    };
    for (const auto& err : both("first runs")) EXPECT_EQ(err, "");
    // At most one of them owns the shared file; whoever does not has a loader of its own.
    const struct stat shared = status_of(m.shared_loader());
    ASSERT_NE(shared.st_ino, 0u);
    const User owner = shared.st_uid == 0 ? User::Root : User::Other;
    const std::string shared_path = "/tmp/" + m.shared_loader().filename().string();
    EXPECT_EQ(interpreter_of(m.erlexec(User::Other)), shared_path);
    EXPECT_EQ(interpreter_of(m.erlexec(User::Root)),
              owner == User::Root ? shared_path : m.inside(m.own_loader(User::Root)));

    m.clean_tmp();
    const auto errs = both("after the cleaning");
    for (User user : {User::Root, User::Other}) {
      const bool named_the_shared = user == owner || owner == User::Root;
      EXPECT_EQ(errs[int(user)], named_the_shared ? switched_line(m, user, kMissing) : "") << name_of(user);
      expect_own_loader(m, user);
    }
    for (const auto& err : both("warm runs")) EXPECT_EQ(err, "");
  }
}

// A runtime that stays up (the stand-in, waiting for a signal, as a service does) and starts one of
// its programs again on request, as a service starts its port programs: the switch happens beside
// it, it keeps running from the files it started from, and what it starts afterwards runs on the
// installation's own loader.
class Service {
public:
  Service(const Machine& m, User user)
      : spawn_(m.launcher().root() / "spawn"),
        runtime_(with_unshare(m.command(user, {})),
                 m.env(user, {"STANDIN_WAIT=1", "STANDIN_SPAWN=" + m.inside(spawn_)}), m.record(user)) {}

  bool running() const { return runtime_.running(); }
  pid_t pid() const { return runtime_.record().pid; }

  // Asks the runtime to start its program once more; how that ended, as the stand-in wrote it.
  std::string start_program() {
    const fs::path status = spawn_.string() + ".status";
    fs::remove(status);
    fs::remove(spawn_.string() + ".record");
    ::kill(pid(), SIGUSR1);
    if (!wait_until([&] { return fs::exists(status); }, [&] { return !running(); }))
      throw std::runtime_error("the service started nothing");
    return read_file(status);
  }
  std::optional<Record> program_record() const { return read_record(spawn_.string() + ".record"); }

private:
  static std::vector<std::string> with_unshare(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/unshare");
    return args;
  }

  fs::path spawn_;
  Running runtime_;
};

TEST(SharedMachine, ARunningServiceAcrossTheSwitch) {
  if (under_emulation()) GTEST_SKIP() << "under emulation a program's interpreter is the emulator's to find";
  Machine m;
  Service service(m, User::Root);
  EXPECT_EQ(service.start_program(), "0") << "its program starts through the shared loader";

  // /tmp is emptied under it, and the other user deploys the shared loader first.
  m.clean_tmp();
  EXPECT_EQ(service.start_program(), "126") << "with the loader gone its programs do not start";
  expect_launched(m, User::Other, m.run(User::Other), "", "the other user's first install");

  // Root runs the file again, beside its service: the switch does not wait for the service's lock.
  const struct stat theirs = status_of(m.shared_loader());
  expect_launched(m, User::Root, m.run(User::Root), switched_line(m, User::Root, kOtherUsers), "beside the service");
  EXPECT_TRUE(service.running());
  EXPECT_EQ(service.start_program(), "0") << "its programs start again, on the installation's own loader";
  ASSERT_TRUE(service.program_record());
  EXPECT_EQ(service.program_record()->ppid, service.pid());
  expect_own_loader(m, User::Root);
  EXPECT_EQ(status_of(m.shared_loader()).st_ino, theirs.st_ino);
  EXPECT_EQ(status_of(m.shared_loader()).st_uid, kUnprivilegedId);
}

} // namespace
} // namespace mendro::e2e
