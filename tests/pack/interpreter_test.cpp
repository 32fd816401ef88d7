// Which ELF files the packer points at the musl loader, which it refuses, and --keep-interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/elf/needed_libraries.hpp"
#include "pack/inspect/launcher_image.hpp"
#include "pack/link/target.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

// The target is known by name even in a build without its launchers, so tests must check its built
// flag before they use its objects or loader.
const TargetBuild& aarch64_target() { return *target_named("aarch64-linux"); }

// Patched means the carried copy names the launcher's loader as its interpreter, Unchanged that it
// equals the original byte for byte, and Refused that packing fails and leaves no launcher.
enum class Outcome { Patched, Unchanged, Refused };

// One file added to a good release, and what packing must do with it. The warning is a field of
// its own because files that stay unchanged come both with and without it.
struct InterpreterCase {
  const char* name;
  const char* fixture;
  bool keep_interpreter;
  Outcome outcome;
  bool warns; // the one --keep-interpreter warning line
};

// Lets gtest name the row in its messages instead of dumping the struct's bytes.
void PrintTo(const InterpreterCase& c, std::ostream* os) { *os << c.name; }

class InterpreterRuleTest : public ::testing::TestWithParam<InterpreterCase> {};

TEST_P(InterpreterRuleTest, ShapesTheCarriedFile) {
  const auto& c = GetParam();
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "out" / "demo";
  make_release(release);
  // The launcher goes into a directory of its own outside the release, which has to exist before
  // packing.
  fs::create_directories(launcher.parent_path());
  const std::string path = "lib/demo-0.1.0/priv/" + std::string(c.fixture);
  const std::string original = read_file(fixture(c.fixture));
  // Every fixture is written as executable, shared objects too, so the file mode cannot be what
  // tells the outcomes apart.
  write_file(release / path, original, fs::perms(0755));

  std::vector<std::string> extra{"-q"};
  if (c.keep_interpreter) extra.emplace_back("--keep-interpreter");
  auto result = pack(release, launcher, extra);
  const auto err = lines(result.err);

  if (c.outcome == Outcome::Refused) {
    // A refusal is a single error line that gives the full path of the file in the release, so the
    // user can find it.
    EXPECT_EQ(result.exit_status, 1);
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_TRUE(err[0].starts_with("mendro-pack: error: ")) << err[0];
    EXPECT_NE(err[0].find((release / path).string()), std::string::npos) << err[0];
    EXPECT_FALSE(fs::exists(launcher));
    // There is no launcher to decode after a refusal, so the checks below do not apply.
    return;
  }
  ASSERT_EQ(result.exit_status, 0) << result.err;
  if (c.warns) {
    // The packer runs with -q in every row, so this also shows that being quiet does not hide the
    // warning.
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_TRUE(err[0].starts_with("mendro-pack: warning: ")) << err[0];
    EXPECT_NE(err[0].find("host's C library"), std::string::npos) << err[0];
  } else {
    EXPECT_EQ(result.err, "");
  }
  const std::string carried = decode_payload(launcher).entries.at(path).data;
  if (c.outcome == Outcome::Patched) {
    // Compared with the loader path embedded in the same launcher and not with a fixed string, so
    // the two must agree whichever loader was packed.
    EXPECT_EQ(interpreter_of(carried), embedded(launcher, "loader_path"));
  } else {
    EXPECT_EQ(carried, original);
  }
  // Patching may only touch the copy that goes into the payload; the user's release must stay as
  // it was.
  EXPECT_EQ(read_file(release / path), original);
}

// Without the option the outcome depends on how the file is linked: a dynamic musl program is
// patched, glibc files are refused, the rest is left alone. With the option nothing is patched or
// refused, and the warning comes for every file here but the static one.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, InterpreterRuleTest,
    ::testing::Values(InterpreterCase{"MuslExecutable", "musl_exe", false, Outcome::Patched, false},
                      InterpreterCase{"MuslStaticExecutable", "musl_static_exe", false, Outcome::Unchanged, false},
                      InterpreterCase{"MuslSharedObject", "musl_lib.so", false, Outcome::Unchanged, false},
                      InterpreterCase{"GlibcExecutable", "glibc_exe", false, Outcome::Refused, false},
                      InterpreterCase{"GlibcSharedObject", "glibc_lib.so", false, Outcome::Refused, false},
                      InterpreterCase{"GlibcExecutableKept", "glibc_exe", true, Outcome::Unchanged, true},
                      InterpreterCase{"GlibcSharedObjectKept", "glibc_lib.so", true, Outcome::Unchanged, true},
                      InterpreterCase{"MuslExecutableKept", "musl_exe", true, Outcome::Unchanged, true},
                      InterpreterCase{"StaticExecutableKept", "musl_static_exe", true, Outcome::Unchanged, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file tied to the GNU C library is named in one refusal, with the way to build the release
// so that none is.
TEST(InterpreterRule, RefusalNamesEveryGlibcFileAtOnce) {
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  make_release(release);
  // Two glibc files and one good musl program. The good one must not appear in the message, and
  // the two are expected with nif.so before tool although tool is written first.
  write_file(release / "lib/demo-0.1.0/priv/tool", read_file(fixture("glibc_exe")), fs::perms(0755));
  write_file(release / "lib/demo-0.1.0/priv/nif.so", read_file(fixture("glibc_lib.so")));
  write_file(release / "lib/demo-0.1.0/priv/fine", read_file(fixture("musl_exe")), fs::perms(0755));
  auto result = pack(release, launcher, {"-q"});
  EXPECT_EQ(result.exit_status, 1);
  // Compares all of stderr, so the count, one line for each file and the advice given once at the
  // end are all fixed.
  EXPECT_EQ(
      lines(result.err),
      (std::vector<std::string>{
          "mendro-pack: error: 2 ELF files are linked against the GNU C library, which cannot run on the musl loader:",
          "mendro-pack: error:   " + (release / "lib/demo-0.1.0/priv/nif.so").string() + " (needs libc.so.6)",
          "mendro-pack: error:   " + (release / "lib/demo-0.1.0/priv/tool").string() + " (needs libc.so.6)",
          "mendro-pack: error: build the release on the musl OTP: run tools/musl-otp/build.sh OUT_DIR, then "
          "`. OUT_DIR/env` and `mix release`; for a NIF or library, " +
              std::string(kGnuLibraryAdvice)}));
  EXPECT_FALSE(fs::exists(launcher));
}

// What to do depends on what is tied to the GNU C library: a program may keep its interpreter,
// a NIF (as a host's -L/usr/lib links into one) can only be rebuilt for musl.
TEST(InterpreterRule, AdviceFitsWhatIsLinkedAgainstGlibc) {
  struct Case {
    const char* fixture;
    const char* path;
    std::string advice;
  };
  // With a single offending file the packer puts path, reason and advice on one line, unlike the
  // list for several files above. The library row must not offer --keep-interpreter.
  for (const auto& c :
       {Case{"glibc_exe", "lib/demo-0.1.0/priv/tool",
             "build the release on the musl OTP: run tools/musl-otp/build.sh OUT_DIR, then `. OUT_DIR/env` and `mix "
             "release` (or pass --keep-interpreter to pack it anyway)"},
        Case{"glibc_lib.so", "lib/demo-0.1.0/priv/nif.so", kGnuLibraryAdvice}}) {
    // A new directory for each round, so the file added in the first round is not still there in
    // the second.
    ScratchDir dir;
    const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
    make_release(release);
    write_file(release / c.path, read_file(fixture(c.fixture)), fs::perms(0755));
    auto result = pack(release, launcher, {"-q"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(lines(result.err), std::vector<std::string>{"mendro-pack: error: " + (release / c.path).string() +
                                                          ": linked against the GNU C library (needs libc.so.6), "
                                                          "which cannot run on the musl loader; " +
                                                          c.advice})
        << c.fixture;
  }
}

// An executable of the other machine is refused whatever the interpreter options: the launcher
// would exec code its machine cannot run. Both directions, every such file named.
TEST(InterpreterRule, ExecutablesOfAnotherMachineAreRefused) {
  // Comes first because the rows need the aarch64 loader. The test is then reported as skipped and
  // not as passed.
  if (!aarch64_target().built) GTEST_SKIP() << "this build has no aarch64 launchers";
  struct Case {
    const char* target;
    const char* fixture;
    const char* machine;
    std::vector<std::string> extra;
  };
  // Each direction is tried with and without --keep-interpreter. The last row is a glibc library,
  // yet the expected message is about the machine and does not mention the C library.
  for (const Case& c : {Case{"x86_64-linux", "aarch64_musl_exe", "aarch64", {}},
                        Case{"x86_64-linux", "aarch64_musl_exe", "aarch64", {"--keep-interpreter"}},
                        Case{"aarch64-linux", "musl_exe", "x86-64", {}},
                        Case{"aarch64-linux", "glibc_lib.so", "x86-64", {"--keep-interpreter"}}}) {
    // Adds the row to every failure message from this round; the loop would otherwise not show
    // which case failed.
    SCOPED_TRACE(std::string(c.target) + " " + c.fixture);
    ScratchDir dir;
    const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
    make_release(release);
    const fs::path file = release / "lib/demo-0.1.0/priv/tool";
    write_file(file, read_file(fixture(c.fixture)), fs::perms(0755));
    std::vector<std::string> extra{"-q", "--target", c.target};
    // Compared as a string_view, since == on two char pointers would compare addresses. The
    // matching loader is needed because the harness otherwise packs with the x86-64 one, and the
    // refusal would then be about the loader and not about the file.
    if (std::string_view(c.target) == "aarch64-linux")
      extra.insert(extra.end(), {"--loader", aarch64_target().default_loader});
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    auto result = pack(release, launcher, extra);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(lines(result.err),
              (std::vector<std::string>{"mendro-pack: error: " + file.string() + ": built for " + c.machine +
                                        ", not for the launcher's target " + c.target + "; build the release for " +
                                        c.target +
                                        " (its runtime and native code), or pack it for the machine it is built for "
                                        "with --target"}));
    EXPECT_FALSE(fs::exists(launcher));
  }
}

// An aarch64 release packs into an aarch64 launcher carrying the aarch64 loader, which its
// executables get as their interpreter; inspect names the target; a loader of the other machine
// is refused before anything is compressed.
TEST(InterpreterRule, Aarch64ReleasePacksForAarch64) {
  if (!aarch64_target().built) GTEST_SKIP() << "this build has no aarch64 launchers";
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  // The release's erlexec is an aarch64 program here, so the release fits the target and only the
  // loader can be wrong in the first run.
  make_release(release, read_file(fixture("aarch64_musl_exe")));
  // All arguments except the loader, so that the two runs below differ in nothing else.
  const std::vector<std::string> aarch64{"-q",
                                         "--target",
                                         "aarch64-linux",
                                         "--main-object",
                                         aarch64_target().main_object,
                                         "--launcher-library",
                                         aarch64_target().launcher_library};

  // Packing with the harness's x86-64 loader must fail with exactly one line that names the loader
  // and both machines.
  auto wrong = pack(release, launcher, aarch64);
  EXPECT_EQ(wrong.exit_status, 1);
  EXPECT_EQ(lines(wrong.err), (std::vector<std::string>{"mendro-pack: error: " + musl_loader() +
                                                        ": the loader is built for x86-64, not aarch64 "
                                                        "(--target aarch64-linux)"}));

  std::vector<std::string> with_loader = aarch64;
  with_loader.insert(with_loader.end(), {"--loader", aarch64_target().default_loader});
  auto packed = pack(release, launcher, with_loader);
  ASSERT_EQ(packed.exit_status, 0) << packed.err;
  // The launcher is opened as a file and never run, so the test also works on a machine that
  // cannot execute aarch64 code.
  auto image = LauncherImage::open(launcher.string());
  ASSERT_TRUE(image) << image.error().message;
  // loader_size is the size before compression, so it can be compared directly with the loader
  // file.
  EXPECT_EQ(image->items().loader_size, read_file(aarch64_target().default_loader).size());
  EXPECT_EQ(image->target(), "aarch64-linux");
  auto inspected = run({test_config::kPacker, "inspect", launcher.string()});
  ASSERT_EQ(inspected.exit_status, 0) << inspected.err;
  // The target is expected on the second line. at() throws if there are fewer lines, which fails
  // the test instead of reading past the end.
  EXPECT_EQ(lines(inspected.out).at(1), "target:            aarch64-linux");
}

// A file that claims to be ELF but is cut short cannot be judged, so it is not carried blindly.
TEST(InterpreterRule, TruncatedElfIsRefusedByName) {
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  make_release(release);
  // 40 bytes keep the ELF magic at the front but end inside the 64-byte header of a 64-bit ELF
  // file, so the file is recognized as ELF and still cannot be read.
  write_file(release / "lib/demo-0.1.0/priv/cut", read_file(fixture("musl_exe")).substr(0, 40));
  auto result = pack(release, launcher);
  EXPECT_EQ(result.exit_status, 1);
  // Packed without -q, so stderr may hold other lines as well; the test only asks that the file is
  // named somewhere in it.
  EXPECT_NE(result.err.find("priv/cut"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(launcher));
}

} // namespace
} // namespace mendro::pack::test
