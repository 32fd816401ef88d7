// A packed launcher starting the stand-in runtime: command line, cookie, environment, process
// identity, inherited state and exit status.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

// Starts the launcher in many settings and compares what the runtime was handed with exact
// expected values. A test goes through the fixture's run, which launches the executable, checks
// the exit status, and then has record() read back the file the runtime left. That order matters,
// because record() throws when no runtime started. The first launch in a test also unpacks the
// release, so a test that needs the installed state calls install() beforehand. Loops within a
// test share one installation, and the changes made to it carry over to the next case.
constexpr rlim_t kMiB = 1024 * 1024;

class Launch : public ::testing::Test {
protected:
  PackedLauncher launcher;

  // A run with the launcher's base environment plus extra entries; the record is from this run only.
  RunResult run(RunOptions options, const std::vector<std::string>& extra_env = {}) {
    // Without this, a launch that fails before the runtime starts would leave the previous run's
    // record in place, and the checks that no runtime started would see it.
    fs::remove(launcher.record_file());
    // An empty list means the base environment, so a test cannot ask for no environment at all
    // this way. A non-empty list replaces the base whole and must bring its own HOME and
    // STANDIN_RECORD.
    if (options.env.empty()) options.env = launcher.env();
    // Extras are appended, not merged: a name already present ends up in the list twice, which the
    // duplicate-variable cases depend on.
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    // The qualification is needed, since the member run hides the free function of the same name.
    return e2e::run(launcher.exe(), options);
  }
  RunResult run_args(std::vector<std::string> args) { return run(RunOptions{.args = std::move(args)}); }

  // Throws instead of asserting because gtest's fatal assertions work only in functions returning
  // void. The exception fails the calling test.
  Record record() {
    auto r = read_record(launcher.record_file());
    if (!r) throw std::runtime_error("the runtime did not start");
    return *r;
  }

  // The first launch installs; later ones find the installation.
  void install() {
    auto result = run({});
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }

  // The argument must be a relative path; with an absolute one, operator/ would drop the
  // installation directory.
  fs::path installed(const std::string& rel) const { return launcher.install_dir() / rel; }

  std::vector<std::string> fixed_args(const std::string& cookie, const fs::path& root) const {
    const std::string i = root.string(), v = launcher.release_shape().app_version,
                      e = launcher.release_shape().erts_version;
    return {i + "/erts-" + e + "/bin/erlexec",
            "-elixir ansi_enabled true",
            "-noshell",
            "-s elixir start_cli",
            "-mode embedded",
            "-setcookie",
            cookie,
            "-boot",
            i + "/releases/" + v + "/start",
            "-boot_var",
            "RELEASE_LIB",
            i + "/lib",
            "-args_file",
            i + "/releases/" + v + "/vm.args",
            "-config",
            i + "/releases/" + v + "/sys.config",
            "-extra"};
  }
  std::vector<std::string> fixed_args(const std::string& cookie) const {
    return fixed_args(cookie, launcher.install_dir());
  }
};

TEST_F(Launch, UserArgumentsFollowTheFixedOnes) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"plain"},
      {"with space", "", "  ", "last"},
      {"-noshell", "-s", "a b"},
      {"run", "maintenance"},
      {"run", "maintenance", "uninstall"},
      {"Maintenance", "directory"},
      {"--maintenance"},
      {"MAINTENANCE", "meta"},
      {"-extra", "tab\there", "quote\"'", "\xff\xfe bytes"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto result = run_args(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto expected = fixed_args(launcher.release_shape().cookie);
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(record().argv, expected);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Launch, ElementZeroNeverReachesTheRuntime) {
  auto result = run(RunOptions{.args = {"a"}, .argv0 = "maintenance"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto expected = fixed_args(launcher.release_shape().cookie);
  expected.push_back("a");
  EXPECT_EQ(record().argv, expected);
}

TEST_F(Launch, NoArgumentVectorAtAllRunsWithoutUserArguments) {
  auto result = run(RunOptions{.empty_argv = true});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(record().argv, fixed_args(launcher.release_shape().cookie));
}

TEST_F(Launch, Cookie) {
  // The loop edits the cookie file inside the installation, so that has to exist first.
  install();
  const std::string full(256, 'k');
  struct Case {
    const char* name;
    std::optional<std::string> file; // absent: cookie file removed
    std::vector<std::string> env;
    std::string cookie; // when the runtime starts
    std::string error;  // otherwise
  };
  // The file is read and checked even when the variable overrides it: with RELEASE_COOKIE set, a
  // missing file still gives FileNotFound and 257 bytes still give FileTooBig. An empty value
  // counts as a cookie, a trailing newline is kept, and of two variables the first wins.
  const Case cases[] = {
      {"256 bytes", full, {}, full, ""},
      {"257 bytes", full + "k", {}, "", "FileTooBig"},
      {"trailing newline", "abc\n", {}, "abc\n", ""},
      {"empty", "", {}, "", ""},
      {"variable", "file", {"RELEASE_COOKIE=from env"}, "from env", ""},
      {"empty variable", "file", {"RELEASE_COOKIE="}, "", ""},
      {"variable twice", "file", {"RELEASE_COOKIE=first", "RELEASE_COOKIE=second"}, "first", ""},
      {"variable, file missing", std::nullopt, {"RELEASE_COOKIE=from env"}, "", "FileNotFound"},
      {"variable, file too long", full + "k", {"RELEASE_COOKIE=from env"}, "", "FileTooBig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // qemu hands the program one entry per name (7.2 the last, 10 the first).
    if (under_emulation() && std::string_view(c.name) == "variable twice") continue;
    // Removing the file first leaves it absent for the nullopt case, whose FileNotFound also shows
    // that a later launch does not restore it.
    fs::remove(installed("releases/COOKIE"));
    if (c.file) write_file(installed("releases/COOKIE"), *c.file);
    auto result = run({}, c.env);
    // The error field decides the branch, because an empty cookie is a valid expectation and
    // cannot mark failure.
    if (c.error.empty()) {
      ASSERT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(record().argv, fixed_args(c.cookie));
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, "error: " + c.error + "\n");
      // Calls read_record directly, since record() would throw on the very outcome expected here.
      EXPECT_FALSE(read_record(launcher.record_file()));
    }
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Launch, Environment) {
  const std::string self = fs::canonical(launcher.exe()).string();
  const std::string root = launcher.install_dir().string();
  RunOptions options;
  options.env = {"_IS_TTY=1",
                 "ROOTDIR=/elsewhere",
                 "BINDIR=/elsewhere/bin",
                 "RELEASE_ROOT=/elsewhere",
                 "RELEASE_SYS_CONFIG=/elsewhere/sys",
                 "__MENDRO=0",
                 "__MENDRO_BIN_PATH=/elsewhere/launcher",
                 "PATH=/nowhere:/also/nowhere",
                 "RELEASE_COOKIE=not-the-file",
                 "RELEASE_LIB=/lib/of/caller",
                 "WITH_EQUALS=a=b==c",
                 "EMPTY=",
                 "TWICE=early",
                 "TWICE=late",
                 "lower=case",
                 "LOWER=CASE",
                 "HOME=" + launcher.home().string(),
                 "STANDIN_RECORD=" + launcher.record_file().string()};
  auto result = run(options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto r = record();
  const std::pair<const char*, std::string> expected[] = {
      {"_IS_TTY", "0"}, // standard output is a pipe
      {"ROOTDIR", root},
      {"BINDIR", root + "/erts-" + launcher.release_shape().erts_version + "/bin"},
      {"RELEASE_ROOT", root},
      {"RELEASE_SYS_CONFIG", root + "/releases/" + launcher.release_shape().app_version + "/sys"},
      {"__MENDRO", "1"},
      {"__MENDRO_BIN_PATH", self},
      {"PATH", "/nowhere:/also/nowhere"},
      {"RELEASE_COOKIE", "not-the-file"},
      {"RELEASE_LIB", "/lib/of/caller"},
      {"WITH_EQUALS", "a=b==c"},
      {"EMPTY", ""},
      {"TWICE", "late"},
      {"lower", "case"},
      {"LOWER", "CASE"},
      {"HOME", launcher.home().string()},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    // qemu 10 hands the program the first of the two entries: the launcher never sees "late".
    if (under_emulation() && std::string_view(name) == "TWICE") continue;
    EXPECT_EQ(r.env_values(name), std::vector<std::string>{value});
  }
  // Nothing else was added.
  EXPECT_EQ(r.env.size(), std::size(expected) + 1); // + STANDIN_RECORD
  // The cookie still comes from the variable, on the command line.
  EXPECT_EQ(r.argv[6], "not-the-file");
}

TEST_F(Launch, TerminalFlagFollowsStandardOutputOnly) {
  struct Case {
    const char* name;
    RunOptions::Input input;
    RunOptions::Output output;
    std::string expected;
  };
  // The two middle cases differ only in standard output while input stays a terminal, so the flag
  // moving from 1 to 0 rules out input as its source.
  const Case cases[] = {
      {"output on a terminal", RunOptions::Input::EmptyFile, RunOptions::Output::Terminal, "1"},
      {"input and output on a terminal", RunOptions::Input::Terminal, RunOptions::Output::Terminal, "1"},
      {"only input on a terminal", RunOptions::Input::Terminal, RunOptions::Output::Capture, "0"},
      {"output to a file", RunOptions::Input::EmptyFile, RunOptions::Output::File, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(RunOptions{.input = c.input, .output = c.output, .stdout_file = launcher.root() / "out"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(record().env_values("_IS_TTY"), std::vector<std::string>{c.expected});
  }
}

TEST_F(Launch, NoPathNeeded) {
  auto result =
      run(RunOptions{.env = {"HOME=" + launcher.home().string(), "STANDIN_RECORD=" + launcher.record_file().string()}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The launcher must neither need PATH to find the runtime nor add one of its own.
  EXPECT_FALSE(record().env_value("PATH"));
}

TEST_F(Launch, ExitStatusAndSignalPassThrough) {
  auto exited = run({}, {"STANDIN_EXIT=3"});
  EXPECT_EQ(exited.exit_status, 3);
  EXPECT_EQ(exited.signal, 0);

  // The signal has to show up as the process's own death, not as a shell-style exit status such as
  // 128 + 15 = 143. In a RunResult that reads as status -1, while a normal exit has signal 0.
  auto killed = run({}, {"STANDIN_SIGNAL=" + std::to_string(SIGTERM)});
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(killed.exit_status, -1);
}

TEST_F(Launch, RuntimeIsTheLaunchersProcess) {
  install();
  auto result = run({});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto r = record();
  // Equal process ids mean the launcher replaced itself with the runtime instead of starting a
  // child, and the parent id confirms that nothing sits between it and this test.
  EXPECT_EQ(r.pid, result.pid);
  EXPECT_EQ(r.ppid, getpid());
  // An ignored signal stays ignored across exec, so a launcher that ignores SIGPIPE for its own
  // writes has to restore it before starting the runtime.
  EXPECT_EQ(r.sigpipe, "default");
}

TEST_F(Launch, OnlyInheritedDescriptorsAndTheLockReachTheRuntime) {
  // A descriptor the caller passes on purpose (not close-on-exec) survives; of the launcher's own,
  // only its installation's lock does, which the runtime holds for as long as it lives.
  int passed = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are skipped below as standard streams, so a lower number here would escape
  // the check.
  ASSERT_GE(passed, 3);
  for (int pass = 0; pass < 2; ++pass) { // installing, then installed
    SCOPED_TRACE(pass);
    auto result = run(RunOptions{.inherit_fds = {passed}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto r = record();
    std::vector<int> own;
    for (int fd : r.fds)
      if (fd > 2 && fd != passed) own.push_back(fd);
    // Fatal, because the next check reads own[0].
    ASSERT_EQ(own.size(), 1u) << "the lock alone";
    EXPECT_EQ(r.fd_link(own[0]), launcher.lock_file().string());
    EXPECT_EQ(r.fd_link(passed), "/dev/null");
  }
  ::close(passed);
}

TEST_F(Launch, StackLimitRaised) {
  if (under_emulation()) GTEST_SKIP() << "under emulation: qemu ignores the program's setrlimit of RLIMIT_STACK";
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  // The soft limit cannot be set above the hard one, and the largest finite case asks for 32 MiB.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 32 * kMiB) GTEST_SKIP() << "hard stack limit too low";
  struct Case {
    rlim_t soft;
    std::string expected;
  };
  // The launcher raises the soft limit to at least 16 MiB: 1 MiB and 8 MiB both become 16777216
  // bytes, while 32 MiB stays 33554432.
  const Case cases[] = {
      {1 * kMiB, std::to_string(16 * kMiB)},  {8 * kMiB, std::to_string(16 * kMiB)},
      {16 * kMiB, std::to_string(16 * kMiB)}, {32 * kMiB, std::to_string(32 * kMiB)}, // never lowered
      {RLIM_INFINITY, "unlimited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto result = run(RunOptions{.stack_soft_limit = c.soft});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(record().stack, c.expected);
  }
}

TEST_F(Launch, WarmRunWritesNothing) {
  install();
  auto result = run({});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// The C++ library's locale support on musl knows only the C locale: a launcher that took its
// locale from the environment would fail at once where LANG names a real one.
TEST_F(Launch, LocaleVariablesChangeNothing) {
  const std::vector<std::string> locale = {"LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"};
  // Two passes with the same variables, since unpacking and starting from an existing installation
  // are different paths through the launcher.
  for (const char* phase : {"first run", "warm run"}) {
    auto result = run({}, locale);
    EXPECT_EQ(result.exit_status, 0) << phase << ": " << result.err;
    EXPECT_EQ(result.err, "") << phase;
  }
  auto directory = run(RunOptions{.args = {"maintenance", "directory"}}, locale);
  EXPECT_EQ(directory.exit_status, 0) << directory.err;
  EXPECT_EQ(directory.out, launcher.install_dir().string() + "\n");
}

// Standard output is the program's: the two lines go to standard error, once a run, the first
// install's and a warm run's alike.
TEST_F(Launch, OverrideLinesOnStandardErrorOnce) {
  const fs::path over = launcher.root() / "over";
  const std::string var = launcher.override_variable();
  const std::string lines =
      "[i] Install path is being overridden using `" + var + "`\n" + "[i] New install path is: " + over.string() + "\n";
  for (const char* which : {"first run", "warm run"}) {
    SCOPED_TRACE(which);
    auto result = run({}, {var + "=" + over.string(), "STANDIN_STDOUT=the program's own output\n"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "the program's own output\n");
    EXPECT_EQ(result.err, lines);
  }
  EXPECT_EQ(record().env_values("ROOTDIR"),
            std::vector<std::string>{(over / ".mendro" / launcher.release_shape().install_dir_name()).string()});
}

TEST_F(Launch, RelativeInstallationIsMadeAbsoluteInTheWorkingDirectory) {
  const fs::path cwd = launcher.root() / "work";
  fs::create_directories(cwd);
  const std::string var = launcher.override_variable(), name = launcher.release_shape().install_dir_name();
  struct Case {
    std::string variable;
    std::string under_cwd;
  } cases[] = {
      {var + "=rel", "rel/.mendro/"},
      {var + "=", ".mendro/"},
      {var + "=~/apps", "~/apps/.mendro/"},
      {"HOME=", ".local/share/.mendro/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string root = (fs::canonical(cwd) / c.under_cwd).string() + name;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "STANDIN_RECORD=" + launcher.record_file().string(),
                                    c.variable};
    if (!c.variable.starts_with("HOME=")) env.push_back("HOME=" + launcher.home().string());
    auto result = e2e::run(launcher.exe(), RunOptions{.env = env, .cwd = cwd});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    auto r = record();
    EXPECT_EQ(r.cwd, fs::canonical(cwd).string());
    EXPECT_EQ(r.argv, fixed_args(launcher.release_shape().cookie, root));
    EXPECT_EQ(r.env_values("ROOTDIR"), std::vector<std::string>{root});
    EXPECT_EQ(r.env_values("BINDIR"),
              std::vector<std::string>{root + "/erts-" + launcher.release_shape().erts_version + "/bin"});
    EXPECT_TRUE(fs::exists(root + "/_metadata.json"));
  }
}

TEST_F(Launch, RuntimeThatCannotBeStarted) {
  install();
  const fs::path erlexec = installed(launcher.release_shape().erlexec_path());
  struct Case {
    const char* name;
    void (*breakit)(const fs::path&);
    std::string error; // and the line after it
  };
  const std::string reinstall =
      "; remove this installation with `maintenance uninstall` and run the executable again\n";
  // Each case breaks the runtime further.
  const Case cases[] = {
      // As a runtime packed with --keep-interpreter names its own, on a machine without it.
      {"interpreter of its own missing",
       [](const fs::path& p) {
         ASSERT_EQ(std::system(("patchelf --set-interpreter /nonexistent/ld-musl-x86_64.so.1 " + p.string()).c_str()),
                   0);
       },
       "FileNotFound\n[!] " + erlexec.string() +
           ": the runtime names a program interpreter of its own, which this machine does not have; install that "
           "interpreter here, or use an executable packed without --keep-interpreter, whose runtime runs on the "
           "loader it carries\n"},
      // Even the superuser needs one execute bit.
      {"not executable", [](const fs::path& p) { fs::permissions(p, fs::perms(0644)); },
       "AccessDenied\n[!] " + erlexec.string() + ": the runtime may not be run from there" + reinstall},
      {"missing", [](const fs::path& p) { fs::remove(p); },
       "FileNotFound\n[!] " + erlexec.string() + ": the runtime is missing from the installation" + reinstall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakit(erlexec);
    // Under emulation the kernel runs qemu, which then reports the missing interpreter itself.
    if (under_emulation() && std::string_view(c.name) == "interpreter of its own missing") continue;
    auto result = run({});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: " + c.error);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(read_record(launcher.record_file()));
  }
}

// Surroundings a container may lack, each hidden by an empty file system mounted over it in a
// private mount namespace: the run stops with a line that names what is missing and what to do,
// instead of an error name alone (no /proc) or a runtime that spins for ever (no /dev/null).
TEST_F(Launch, MissingSurroundingsAreNamed) {
  if (under_emulation()) GTEST_SKIP() << "under emulation qemu itself needs /proc and /dev";
  struct Case {
    const char* hidden;
    std::string err;
    bool installs; // the release is unpacked before what is missing counts
  } cases[] = {
      {"/proc",
       "error: FileNotFound\n[!] /proc/self/exe: the proc file system is not mounted, and this executable finds "
       "itself there; mount it (`mount -t proc proc /proc` as root; a container needs its /proc)\n",
       false},
      {"/dev",
       "error: FileNotFound\n[!] /dev/null: the null device is missing, and the runtime cannot start without it (it "
       "would loop for ever trying to open it); make it as root with `mknod -m 666 /dev/null c 1 3`, or give the "
       "container its "
       "/dev\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hidden);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own runtime reads /proc before the launcher does.
    if (std::string_view(c.hidden) == "/proc") continue;
#endif
    fs::remove_all(launcher.home() / ".local");
    for (const char* which : {"first run", "warm run"}) {
      SCOPED_TRACE(which);
      fs::remove(launcher.record_file());
      auto result = e2e::run("/usr/bin/unshare",
                             RunOptions{.args = {"-m", "--propagation", "private", "--", "/bin/sh", "-c",
                                                 std::string("mount -t tmpfs tmpfs ") + c.hidden + " && exec \"$0\"",
                                                 launcher.exe().string()},
                                        .env = launcher.env()});
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.err);
      EXPECT_FALSE(read_record(launcher.record_file()));
      EXPECT_EQ(fs::exists(launcher.install_dir() / "_metadata.json"), c.installs);
    }
    // Where it is there, the same executable runs.
    auto result = run({});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(read_record(launcher.record_file()));
  }
}

TEST_F(Launch, UnreadableCookieFile) {
  // The superuser reads any file, so this runs unprivileged.
  launcher.give_to_unprivileged();
  auto first = run(RunOptions{.unprivileged = true});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(record().argv[6], launcher.release_shape().cookie);
  fs::permissions(installed("releases/COOKIE"), fs::perms::none);
  auto result = run(RunOptions{.unprivileged = true});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "error: AccessDenied\n");
  EXPECT_FALSE(read_record(launcher.record_file()));
}

TEST_F(Launch, StartedThroughASymbolicLink) {
  const fs::path link = launcher.root() / "link-to-launcher";
  fs::create_symlink(launcher.exe(), link);
  fs::remove(launcher.record_file());
  // The fixture's run starts launcher.exe(), so this test calls the harness itself and has to
  // delete the old record by hand.
  auto result = e2e::run(link, RunOptions{.env = launcher.env()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(record().env_values("__MENDRO_BIN_PATH"), std::vector<std::string>{fs::canonical(launcher.exe()).string()});
}

TEST_F(Launch, RuntimeWritesToTheRedirectedOutput) {
  const fs::path out = launcher.root() / "out.txt";
  auto result = run(RunOptions{.output = RunOptions::Output::File, .stdout_file = out}, {"STANDIN_STDOUT=hello\n"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // This is also the installing run, so the exact match shows that the launcher put no bytes of
  // its own into the file.
  EXPECT_EQ(read_file(out), "hello\n");
  EXPECT_EQ(record().env_values("_IS_TTY"), std::vector<std::string>{"0"});
}

} // namespace
} // namespace mendro::e2e
