// The launcher's own commands: "maintenance", "maintenance uninstall | directory | meta".
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace mendro::e2e {
namespace {

// Runs the launcher's built-in commands and compares their standard output, standard error and
// exit status with exact text. The fixture starts without an installation; tests that need one
// call install(), which performs an ordinary launch, and then issue a command through
// maintenance() or run(). The prompt below is expected on standard output and the warning on
// standard error, so the two are checked separately. Several tests also look at the file system to
// see what a command created, kept or removed.
constexpr std::string_view kQuestion = "[?] Please confirm this action [y/n]: ";
constexpr std::string_view kWarning = "[w] This will uninstall the application runtime for this Mendro binary!\n";

class Maintenance : public ::testing::Test {
protected:
  PackedLauncher launcher;

  // Unlike the launch tests' helper, this one leaves an old record in place, so a check that no
  // runtime started holds only if no earlier launch in the same test started one.
  RunResult run(RunOptions options, const std::vector<std::string>& extra_env = {}) {
    if (options.env.empty()) options.env = launcher.env();
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    return e2e::run(launcher.exe(), options);
  }
  RunResult maintenance(std::vector<std::string> args) {
    // The word has to be the first user argument for the launcher to keep the command line to
    // itself.
    args.insert(args.begin(), "maintenance");
    return run(RunOptions{.args = std::move(args)});
  }
  void install() {
    auto result = run({});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // A zero exit status alone would not show that files were unpacked, so the metadata file is
    // checked too.
    ASSERT_TRUE(fs::exists(launcher.install_dir() / "_metadata.json"));
  }
  std::string directory_line() const { return launcher.install_dir().string() + "\n"; }
};

TEST_F(Maintenance, CommandsThatDoNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A missing sub-command earns a warning, while an unknown one is ignored silently; both exit
  // with 0. Names are matched in exact case and in full, and an empty string counts as unknown,
  // not as missing.
  const Case cases[] = {
      {{}, "[w] No sub-command provided!\n"},
      {{"Uninstall"}, ""},
      {{"DIRECTORY"}, ""},
      {{"metadata"}, ""},
      {{"uninstall-now"}, ""},
      {{""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto result = maintenance(c.args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // Nothing is unpacked, nothing started; the base directory and the loader are there.
    EXPECT_FALSE(fs::exists(launcher.install_dir()));
    EXPECT_TRUE(fs::is_directory(launcher.base()));
    EXPECT_TRUE(fs::exists(launcher.loader().deployed_path()));
    EXPECT_FALSE(fs::exists(launcher.record_file()));
  }
}

TEST_F(Maintenance, DirectoryIsPrintedWhetherInstalledOrNot) {
  // Arguments after the sub-command are ignored, even when one of them is itself a sub-command
  // name.
  for (const auto& args : std::vector<std::vector<std::string>>{{"directory"}, {"directory", "meta", "x y"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto result = maintenance(args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, directory_line());
    EXPECT_EQ(result.err, "");
  }
  // Asking for the directory must not unpack the release.
  EXPECT_FALSE(fs::exists(launcher.install_dir()));
}

TEST_F(Maintenance, DirectoryToAFile) {
  const fs::path out = launcher.root() / "dir.txt";
  auto result =
      run(RunOptions{.args = {"maintenance", "directory"}, .output = RunOptions::Output::File, .stdout_file = out});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(out), directory_line());
}

TEST_F(Maintenance, MetaIsTheEmbeddedText) {
  install();
  const std::string installed = read_file(launcher.install_dir() / "_metadata.json");
  // The installation's own file does not matter.
  write_file(launcher.install_dir() / "_metadata.json", "{}");
  auto result = maintenance({"meta"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, installed);
  EXPECT_FALSE(result.out.ends_with("\n"));
  EXPECT_NE(result.out.find("\"app_version\":\"" + launcher.release_shape().app_version + "\""), std::string::npos);
}

TEST_F(Maintenance, ResultsThatCannotBeWritten) {
  struct Case {
    const char* command;
    RunOptions::Output output;
  };
  const Case cases[] = {
      {"directory", RunOptions::Output::BrokenPipe},
      {"meta", RunOptions::Output::BrokenPipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" broken pipe"));
    auto result = run(RunOptions{.args = {"maintenance", c.command}, .output = c.output});
    // By default SIGPIPE would kill a process writing to a broken pipe. The launcher has to
    // survive it and report the failed write as an ordinary error with status 1.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: WriteFailed\n");
  }
  // A closed standard output is /dev/null from the start, which takes the result without fault.
  for (const char* command : {"directory", "meta"}) {
    SCOPED_TRACE(command + std::string(" closed"));
    auto result = run(RunOptions{.args = {"maintenance", command}, .output = RunOptions::Output::Closed});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Maintenance, Uninstall) {
  const std::string deleted =
      "[i] Deleting directory: " + launcher.install_dir().string() + "\n" + "[i] Uninstall complete!\n[i] Quitting.\n";
  const std::string warning(kWarning), question(kQuestion);
  const std::string no_answer =
      "[!] Where nobody can answer, as in a script, `maintenance uninstall --yes` uninstalls without the question\n";
  struct Case {
    const char* name;
    RunOptions::Input input;
    std::string answer;
    int status;
    std::string out, err;
    bool removed;
    std::vector<std::string> words{}; // after "uninstall"
  };
  const Case cases[] = {
      {"y", RunOptions::Input::Bytes, "y\n", 0, question + deleted, warning, true},
      {"yes", RunOptions::Input::Bytes, "yes\n", 0, question + deleted, warning, true},
      {"y without line feed", RunOptions::Input::Bytes, "y", 0, question + deleted, warning, true},
      {"ok", RunOptions::Input::Bytes, "ok\n", 0, question + "[i] Quitting.\n",
       warning + "[w] Uninstall was aborted!\n", false},
      {"empty line", RunOptions::Input::Bytes, "\n", 0, question + "[i] Quitting.\n",
       warning + "[w] Uninstall was aborted!\n", false},
      {"too long", RunOptions::Input::Bytes, "Yes please\n", 1, question,
       warning + "[!] Failed to confirm: StreamTooLong\nerror: StreamTooLong\n", false},
      {"empty input", RunOptions::Input::EmptyFile, "", 1, question,
       warning + "[!] Failed to confirm: EndOfStream\n" + no_answer + "error: EndOfStream\n", false},
      // A closed standard input is /dev/null from the start: at its end at once.
      {"input closed", RunOptions::Input::Closed, "", 1, question,
       warning + "[!] Failed to confirm: EndOfStream\n" + no_answer + "error: EndOfStream\n", false},
      // From a script or CI: nothing asked, nothing read.
      {"--yes, input closed", RunOptions::Input::Closed, "", 0, deleted, "", true, {"--yes"}},
      {"--yes, a no waiting", RunOptions::Input::Bytes, "n\n", 0, deleted, "", true, {"--yes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // qemu opens the program on the lowest free descriptor, which a closed standard input leaves.
    if (under_emulation() && c.input == RunOptions::Input::Closed) continue;
    install();
    // What an unpacking of this version that was killed left beside the installation goes with it.
    const fs::path staging = launcher.base() / (".stage-" + launcher.release_shape().install_dir_name());
    write_file(staging / "lib/left.beam", "x");
    std::vector<std::string> args = {"maintenance", "uninstall"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto result = run(RunOptions{.args = args, .input = c.input, .stdin_bytes = c.answer});
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(fs::exists(launcher.install_dir()), !c.removed);
    EXPECT_EQ(fs::exists(staging), !c.removed);
    // Only this version's directory goes.
    EXPECT_TRUE(fs::is_directory(launcher.base()));
    EXPECT_TRUE(fs::exists(launcher.loader().deployed_path()));
  }
}

TEST_F(Maintenance, UninstallToAFile) {
  install();
  const fs::path out = launcher.root() / "uninstall.txt";
  auto result = run(RunOptions{.args = {"maintenance", "uninstall"},
                               .input = RunOptions::Input::Bytes,
                               .stdin_bytes = "y\n",
                               .output = RunOptions::Output::File,
                               .stdout_file = out});
  EXPECT_EQ(result.exit_status, 0);
  // The question goes to the file as well, so the prompt does not depend on standard output being
  // a terminal.
  EXPECT_EQ(read_file(out), std::string(kQuestion) + "[i] Deleting directory: " + launcher.install_dir().string() +
                                "\n[i] Uninstall complete!\n[i] Quitting.\n");
}

TEST_F(Maintenance, UninstallWhenNeverInstalled) {
  auto result =
      run(RunOptions{.args = {"maintenance", "uninstall"}, .input = RunOptions::Input::Bytes, .stdin_bytes = "y\n"});
  EXPECT_EQ(result.exit_status, 0);
  // A directory that does not exist is no error: the question, the deletion line and the success
  // message are the same as for a real removal.
  EXPECT_EQ(result.out, std::string(kQuestion) + "[i] Deleting directory: " + launcher.install_dir().string() +
                            "\n[i] Uninstall complete!\n[i] Quitting.\n");
  EXPECT_EQ(result.err, kWarning);
}

TEST_F(Maintenance, UninstalledReleaseIsUnpackedAgain) {
  install();
  auto removed =
      run(RunOptions{.args = {"maintenance", "uninstall"}, .input = RunOptions::Input::Bytes, .stdin_bytes = "y\n"});
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  // Fatal, because with the old files still there the second install() would pass without
  // unpacking anything.
  ASSERT_FALSE(fs::exists(launcher.install_dir()));
  install();
}

TEST_F(Maintenance, OverrideLinesOnce) {
  const fs::path over = launcher.root() / "over";
  const std::string var = launcher.override_variable();
  auto result = run(RunOptions{.args = {"maintenance", "directory"}}, {var + "=" + over.string()});
  EXPECT_EQ(result.exit_status, 0);
  // The answer alone on standard output, for `"$(app maintenance directory)"`.
  EXPECT_EQ(result.out, (over / ".mendro" / launcher.release_shape().install_dir_name()).string() + "\n");
  EXPECT_EQ(result.err, "[i] Install path is being overridden using `" + var + "`\n" +
                            "[i] New install path is: " + over.string() + "\n");
}

TEST_F(Maintenance, BaseDirectoryNotCreatable) {
  // The override names a regular file, so its ".mendro" cannot be made. An explicit choice is not
  // replaced by another place: the guidance, whose second line says what is wrong.
  const fs::path file = launcher.root() / "a-file";
  write_file(file, "");
  const std::string var = launcher.override_variable(), app = launcher.release_shape().app_name;
  const std::string guidance = "[!] We could not install this application to the default directory.\n"
                               "[!] " +
                               file.string() +
                               "/.mendro: a part of the path is not a directory\n"
                               "[!] Please override the default " +
                               app + " install directory using the `" + var +
                               "` environment variable.\n"
                               "[!] On Linux or MacOS you can run the command: `export " +
                               var +
                               "=/some/other/path`\n"
                               "[!] On Windows you can use: `SET " +
                               var + "=D:\\some\\other\\path`\n";
  for (const char* command : {"meta", "directory"}) {
    SCOPED_TRACE(command);
    auto result = run(RunOptions{.args = {"maintenance", command}}, {var + "=" + file.string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "[i] Install path is being overridden using `" + var + "`\n" +
                              "[i] New install path is: " + file.string() + "\n" + guidance);
  }
}

} // namespace
} // namespace mendro::e2e
