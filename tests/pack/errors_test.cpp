// What the packer refuses: one error line naming the culprit, the right status, no output file.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

// Runs the packer on spoiled releases, bad outputs and malformed command lines, and checks exit
// status, error text and what is left on disk. Two tables drive the parameterized tests: one row
// spoils a fresh release through a callback, the other holds a command line. Separate tests cover
// refusals that need an exact message or a special output path, and the last ones check the help
// and version texts. Status 1 stands for a release, loader or output that cannot be used, status 2
// for a command line that cannot be understood.
struct BadRelease {
  const char* name;
  std::function<void(const fs::path& release)> spoil;
  // Empty stands for the release directory itself. It must not be null, since the test builds a
  // std::string from it.
  const char* named; // what the error line must name, relative to the release
  // Packer options added for this row; most rows leave it empty.
  std::vector<std::string> extra = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadRelease; without it a failing case would be printed as raw bytes.
void PrintTo(const BadRelease& c, std::ostream* os) { *os << c.name; }

class BadReleaseTest : public ::testing::TestWithParam<BadRelease> {};

TEST_P(BadReleaseTest, FailsNamingTheFileAndWritesNothing) {
  const auto& c = GetParam();
  ScratchDir dir;
  // The output directory lies beside the release, not inside it, so spoiling or removing the
  // release leaves it alone.
  const fs::path release = dir.path() / "release", out_dir = dir.path() / "out";
  make_release(release);
  fs::create_directories(out_dir);
  c.spoil(release);

  auto result = pack(release, out_dir / "demo", c.extra);
  EXPECT_EQ(result.exit_status, 1);
  const auto err = lines(result.err);
  // ASSERT rather than EXPECT: with no error line, err[0] below would read past the end of the
  // vector.
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_TRUE(err[0].starts_with("mendro-pack: error: ")) << err[0];
  // Appending an empty path would add a trailing slash, and "release/" is not found in a message
  // that names "release" and goes on with a colon.
  const std::string named = std::string(c.named).empty() ? release.string() : (release / c.named).string();
  EXPECT_NE(err[0].find(named), std::string::npos) << err[0];
  EXPECT_EQ(result.out, "");
  // The directory was empty before the run, so a temporary file under another name is caught as
  // well as "demo".
  EXPECT_TRUE(fs::is_empty(out_dir)) << "output or a partial file was left behind";
}

// The unqualified calls in the table below find this before the write() of unistd.h.
void write(const fs::path& path, const std::string& content) { write_file(path, content); }

// Each row starts from a complete release and breaks one thing. NoVersionDirectory makes
// start_erl.data name 0.2.0 where the tree has 0.1.0, so releases/0.2.0 is reported. The last row
// spoils nothing: --erts-version 99.0 alone moves the expected path to erts-99.0/bin/erlexec. The
// names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Releases, BadReleaseTest,
    ::testing::Values(
        BadRelease{"MissingDirectory", [](const fs::path& r) { fs::remove_all(r); }, ""},
        BadRelease{"NotADirectory",
                   [](const fs::path& r) {
                     // The directory has to go first, as a regular file cannot be written over it.
                     fs::remove_all(r);
                     write(r, "x");
                   },
                   ""},
        BadRelease{"NoStartErlData", [](const fs::path& r) { fs::remove(r / "releases/start_erl.data"); },
                   "releases/start_erl.data"},
        BadRelease{"MalformedStartErlData", [](const fs::path& r) { write(r / "releases/start_erl.data", "13.1.5\n"); },
                   "releases/start_erl.data"},
        BadRelease{"NoRelFile", [](const fs::path& r) { fs::remove(r / "releases/0.1.0/demo.rel"); }, "releases/0.1.0"},
        BadRelease{"TwoRelFiles", [](const fs::path& r) { write(r / "releases/0.1.0/other.rel", "{}."); },
                   "releases/0.1.0"},
        BadRelease{"NoVersionDirectory",
                   [](const fs::path& r) { write(r / "releases/start_erl.data", "13.1.5 0.2.0"); }, "releases/0.2.0"},
        BadRelease{"SymbolicLink",
                   [](const fs::path& r) { fs::create_symlink("x.beam", r / "lib/demo-0.1.0/ebin/y.beam"); },
                   "lib/demo-0.1.0/ebin/y.beam"},
        BadRelease{"DirectorySymbolicLink", [](const fs::path& r) { fs::create_directory_symlink("lib", r / "lib2"); },
                   "lib2"},
        BadRelease{"Fifo", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "releases/pipe").c_str(), 0644), 0); },
                   "releases/pipe"},
        BadRelease{"NoErlexec",
                   [](const fs::path& r) {
                     fs::remove(r / "erts-13.1.5/bin/erlexec");
                     // Keeps a file in bin, so what is missing is erlexec and not the whole
                     // directory.
                     write(r / "erts-13.1.5/bin/epmd", "");
                   },
                   "erts-13.1.5/bin/erlexec"},
        BadRelease{"NoBootScript", [](const fs::path& r) { fs::remove(r / "releases/0.1.0/start.boot"); },
                   "releases/0.1.0/start.boot"},
        BadRelease{"NoCookie", [](const fs::path& r) { fs::remove(r / "releases/COOKIE"); }, "releases/COOKIE"},
        BadRelease{"ErtsVersionWithoutItsDirectory",
                   [](const fs::path&) {},
                   "erts-99.0/bin/erlexec",
                   {"--erts-version", "99.0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A symbolic link is not followed; the refusal says how to carry what it names.
TEST(PackerErrors, SymbolicLinkSaysHowToCopyIt) {
  ScratchDir dir;
  const fs::path release = dir.path() / "release";
  make_release(release);
  const fs::path link = release / "lib/demo-0.1.0/priv/libz.so.1";
  fs::create_directories(link.parent_path());
  fs::create_symlink("/usr/lib/libz.so.1", link);
  auto result = pack(release, dir.path() / "demo");
  EXPECT_EQ(result.exit_status, 1);
  // The whole text is compared, so rewording the packer's message means changing it here too. The
  // path named is the link's, not its target's.
  EXPECT_EQ(result.err, "mendro-pack: error: " + link.string() +
                            ": is a symbolic link; the archive carries regular files only: put a copy of the file it "
                            "names in its place (cp -L), or copy the whole release with its links followed (cp -rL)\n");
}

// The harness names the musl loader first; the later --loader wins.
TEST(PackerErrors, MissingLoaderIsNamed) {
  ScratchDir dir;
  const fs::path release = dir.path() / "release";
  make_release(release);
  auto result = pack(release, dir.path() / "demo", {"--loader", (dir.path() / "nowhere.so").string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("nowhere.so"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir.path() / "demo"));
}

TEST(PackerErrors, OutputDirectoryMissing) {
  ScratchDir dir;
  // "missing" is never created; the error must name the full output path.
  const fs::path release = dir.path() / "release", output = dir.path() / "missing" / "demo";
  make_release(release);
  auto result = pack(release, output);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find(output.string()), std::string::npos) << result.err;
}

// The launcher is renamed into place: an OUTPUT that is a device (as /dev/null) must stay one.
TEST(PackerErrors, OutputThatIsNotARegularFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ScratchDir dir;
  const fs::path release = dir.path() / "release", device = dir.path() / "null";
  make_release(release);
  // A null device of the test's own, so a packer that did replace its output would not harm the
  // machine's /dev/null.
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  auto result = pack(release, device);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find(device.string() + ": is not a regular file"), std::string::npos) << result.err;
  // The keyword struct is needed because the function stat hides the type's name. A launcher
  // renamed over the node would show here as a regular file.
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

struct UsageCase {
  const char* name;
  // The arguments after the program name; "@" stands for the test's scratch directory.
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithStatus2AndOneLine) {
  ScratchDir dir;
  std::vector<std::string> argv{test_config::kPacker};
  // Only a whole argument "@" is replaced: {"@", "-o", "x"} runs the packer with the directory,
  // "-o" and "x". That directory is empty and no release, which would give status 1, so status 2
  // shows that the command line was refused first.
  for (const auto& arg : GetParam().args) argv.push_back(arg == "@" ? dir.path().string() : arg);
  auto result = run(argv);
  EXPECT_EQ(result.exit_status, 2);
  const auto err = lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_TRUE(err[0].starts_with("mendro-pack: error: ")) << err[0];
  EXPECT_EQ(result.out, "");
}

// "--level=high" also covers the form with an equals sign, and "--level 10" a number out of range.
// "--list" is refused after verify, though the help text lists it.
INSTANTIATE_TEST_SUITE_P(CommandLines, UsageErrorTest,
                         ::testing::Values(UsageCase{"Nothing", {}}, UsageCase{"NoOutput", {"@"}},
                                           UsageCase{"NoRelease", {"-o", "x"}},
                                           UsageCase{"OutputWithoutValue", {"@", "-o"}},
                                           UsageCase{"UnknownOption", {"@", "-o", "x", "--fast"}},
                                           UsageCase{"TwoReleases", {"@", "@", "-o", "x"}},
                                           UsageCase{"LevelTooHigh", {"@", "-o", "x", "--level", "10"}},
                                           UsageCase{"LevelNotANumber", {"@", "-o", "x", "--level=high"}},
                                           UsageCase{"ZeroThreads", {"@", "-o", "x", "--threads", "0"}},
                                           UsageCase{"InspectWithoutLauncher", {"inspect"}},
                                           UsageCase{"InspectUnknownOption", {"inspect", "@", "--bogus"}},
                                           UsageCase{"VerifyTwoLaunchers", {"verify", "@", "@"}},
                                           UsageCase{"VerifyHasNoList", {"verify", "@", "--list"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackerCommandLine, HelpNamesEveryOption) {
  auto result = run({test_config::kPacker, "--help"});
  EXPECT_EQ(result.exit_status, 0);
  // Each string is searched for on its own, so order and layout of the help are free, but "-o,
  // --output" must appear exactly so. A new option is checked once it is added here.
  for (const char* option : {"-o, --output", "--loader", "--app-name", "--app-version", "--erts-version", "--options",
                             "--keep-interpreter", "--debug-info", "--level", "--threads", "-q, --quiet", "--help",
                             "--version", "inspect LAUNCHER", "--list", "verify LAUNCHER", "Exit status", "Examples:"})
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

TEST(PackerCommandLine, Version) {
  auto result = run({test_config::kPacker, "--version"});
  EXPECT_EQ(result.exit_status, 0);
  // Only the prefix is compared, so a new version number does not break the test.
  EXPECT_TRUE(result.out.starts_with("mendro-pack ")) << result.out;
}

} // namespace
} // namespace mendro::pack::test
