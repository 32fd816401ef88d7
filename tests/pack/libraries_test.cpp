// Where the loader finds the libraries the release's ELF files need, and the releases the packer
// refuses for a library the target will not have: with every such file named, with
// --keep-interpreter as a warning, and with verify agreeing on each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/elf/needed_libraries.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

// The release the lookups below search.
const ReleaseFileSet kRelease({"erts-13.1.5/bin/beam.smp", "erts-13.1.5/lib/libz.so.1", "lib/a-1/priv/nif.so",
                               "lib/a-1/priv/libhelper.so", "lib/a-1/priv/sub/libdeep.so", "lib/a-1/lib/libup.so",
                               "libtop.so"});

// One lookup: a file of kRelease, one library it needs, its search paths, and the expected answer.
// No ELF file is read, so `file` and `needed` are plain strings.
struct LookupCase {
  const char* name;
  // Its directory is what $ORIGIN stands for: lib/a-1/priv for lib/a-1/priv/nif.so, and the
  // release's root for libtop.so, where "$ORIGIN/lib/a-1/lib" therefore leads to lib/a-1/lib.
  const char* file;
  // A name with a slash is not searched for: "sub/libdeep.so" is expected Missing although
  // $ORIGIN/sub/libdeep.so is in the release.
  const char* needed;
  // An unset value means that the file has no such entry, which gives another reason than a path
  // that leads nowhere.
  std::optional<std::string> rpath, runpath;
  NeededLibrary::Found found;
  const char* where; // the release path, or why it is missing
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LibraryLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Fills an ElfDynamicInfo by hand and checks the one answer. `where` is compared word for word,
// since the packer's messages repeat these reasons in parentheses.
TEST_P(LibraryLookupTest, ResolvesAsTheLoaderDoes) {
  const auto& c = GetParam();
  ElfDynamicInfo info;
  info.needed = {c.needed};
  // Both paths are handed over so that the resolver has to choose. In RunpathHidesRpath the RPATH
  // $ORIGIN would find libhelper.so, yet the RUNPATH /usr/lib hides it and the library is Missing.
  info.rpath = c.rpath;
  info.runpath = c.runpath;
  const auto libraries = resolve_needed_libraries(c.file, info, kRelease);
  // One needed name must give exactly one answer, and libraries[0] is read next.
  ASSERT_EQ(libraries.size(), 1u);
  EXPECT_EQ(libraries[0].name, c.needed);
  EXPECT_EQ(libraries[0].found, c.found) << libraries[0].where;
  EXPECT_EQ(libraries[0].where, c.where);
}

using Found = NeededLibrary::Found;
constexpr const char* kGnu = "the GNU C library's: the file was linked against it, not against musl";

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryLookupTest,
    ::testing::Values(
        // The loader's own names, whatever the search path.
        LookupCase{"MuslLibc", "lib/a-1/priv/nif.so", "libc.so", {}, {}, Found::Loader, ""},
        LookupCase{"MuslNamesALibraryOfItsOwn", "lib/a-1/priv/nif.so", "libpthread.so", {}, {}, Found::Loader, ""},
        LookupCase{"AnyVersionOfAnOwnName", "lib/a-1/priv/nif.so", "libm.so.1", {}, {}, Found::Loader, ""},
        // The loader knows itself by the path a program names as its interpreter, which the
        // launcher chooses at run time; by its file name it is looked for like any library.
        LookupCase{"MuslLoaderByItsFileName",
                   "lib/a-1/priv/nif.so",
                   "ld-musl-x86_64.so.1",
                   {},
                   {},
                   Found::Missing,
                   "not in the release; it has no RUNPATH or RPATH"},
        // The GNU C library's names, which the loader takes for its own too: the file was
        // linked against glibc, whose symbols are not musl's.
        LookupCase{"GnuCLibrary", "lib/a-1/priv/nif.so", "libc.so.6", {}, "$ORIGIN", Found::Missing, kGnu},
        LookupCase{"GnuThreads", "lib/a-1/priv/nif.so", "libpthread.so.0", {}, {}, Found::Missing, kGnu},
        LookupCase{"GnuLoader", "lib/a-1/priv/nif.so", "ld-linux-x86-64.so.2", {}, {}, Found::Missing, kGnu},
        LookupCase{"OnlyAPrefixOfAnOwnName",
                   "lib/a-1/priv/nif.so",
                   "libcrypto.so.3",
                   {},
                   {},
                   Found::Missing,
                   "not in the release; it has no RUNPATH or RPATH"},
        // $ORIGIN is the file's directory; RUNPATH wins over RPATH.
        LookupCase{"OriginBeside",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   {},
                   "$ORIGIN",
                   Found::InRelease,
                   "lib/a-1/priv/libhelper.so"},
        LookupCase{"BracedOrigin",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   "${ORIGIN}",
                   {},
                   Found::InRelease,
                   "lib/a-1/priv/libhelper.so"},
        LookupCase{"OriginBelow",
                   "lib/a-1/priv/nif.so",
                   "libdeep.so",
                   {},
                   "$ORIGIN/sub",
                   Found::InRelease,
                   "lib/a-1/priv/sub/libdeep.so"},
        LookupCase{"OriginUpAndOver",
                   "lib/a-1/priv/nif.so",
                   "libz.so.1",
                   {},
                   "$ORIGIN/../../../erts-13.1.5/lib",
                   Found::InRelease,
                   "erts-13.1.5/lib/libz.so.1"},
        LookupCase{"TopLevelFile",
                   "libtop.so",
                   "libup.so",
                   {},
                   "$ORIGIN/lib/a-1/lib",
                   Found::InRelease,
                   "lib/a-1/lib/libup.so"},
        LookupCase{"LaterEntryAfterSystemOnes",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   {},
                   ":/usr/lib::lib:$ORIGIN\n",
                   Found::InRelease,
                   "lib/a-1/priv/libhelper.so"},
        // A library of the release that the search misses: where it is, and what finds it.
        LookupCase{"RunpathHidesRpath", "lib/a-1/priv/nif.so", "libhelper.so", "$ORIGIN", "/usr/lib", Found::Missing,
                   "in the release at lib/a-1/priv/libhelper.so, but not found from this file: its RUNPATH "
                   "\"/usr/lib\"; set its RUNPATH to '$ORIGIN'"},
        // Searches that cannot find it in the release.
        LookupCase{"NoSearchPath",
                   "lib/a-1/priv/nif.so",
                   "libstdc++.so.6",
                   {},
                   {},
                   Found::Missing,
                   "not in the release; it has no RUNPATH or RPATH"},
        LookupCase{"InTheReleaseWithoutASearchPath",
                   "lib/a-1/lib/libup.so",
                   "libz.so.1",
                   {},
                   {},
                   Found::Missing,
                   "in the release at erts-13.1.5/lib/libz.so.1, but not found from this file: it has no RUNPATH or "
                   "RPATH; set its RUNPATH to '$ORIGIN/../../../erts-13.1.5/lib'"},
        LookupCase{"NotInTheDirectories",
                   "lib/a-1/priv/nif.so",
                   "libfoo.so",
                   "$ORIGIN:$ORIGIN/sub",
                   {},
                   Found::Missing,
                   "not in the release; its RPATH \"$ORIGIN:$ORIGIN/sub\""},
        LookupCase{"ClimbsOutOfTheRelease",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   {},
                   "$ORIGIN/../../../../x/priv",
                   Found::Missing,
                   "in the release at lib/a-1/priv/libhelper.so, but not found from this file: its RUNPATH "
                   "\"$ORIGIN/../../../../x/priv\"; set its RUNPATH to '$ORIGIN'"},
        LookupCase{"ThroughADirectoryThatIsNotThere",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   {},
                   "$ORIGIN/none/..",
                   Found::Missing,
                   "in the release at lib/a-1/priv/libhelper.so, but not found from this file: its RUNPATH "
                   "\"$ORIGIN/none/..\"; set its RUNPATH to '$ORIGIN'"},
        LookupCase{"OtherVariableDropsTheWholePath",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   {},
                   "$ORIGIN:$LIB",
                   Found::Missing,
                   "in the release at lib/a-1/priv/libhelper.so, but not found from this file: its RUNPATH "
                   "\"$ORIGIN:$LIB\" (which names a variable other than $ORIGIN, so the loader ignores it); set its "
                   "RUNPATH to '$ORIGIN'"},
        LookupCase{"OriginGluedToAName",
                   "lib/a-1/priv/nif.so",
                   "libdeep.so",
                   {},
                   "$ORIGINsub",
                   Found::Missing,
                   "in the release at lib/a-1/priv/sub/libdeep.so, but not found from this file: its RUNPATH "
                   "\"$ORIGINsub\"; set its RUNPATH to '$ORIGIN/sub'"},
        // A shell that expanded an unquoted $ORIGIN leaves an empty path, or one from the top.
        LookupCase{"OriginExpandedToNothing",
                   "lib/a-1/priv/nif.so",
                   "libhelper.so",
                   {},
                   "",
                   Found::Missing,
                   "in the release at lib/a-1/priv/libhelper.so, but not found from this file: its RUNPATH \"\"; the "
                   "RUNPATH \"\" of lib/a-1/priv/nif.so looks like $ORIGIN expanded by a shell: quote it, as "
                   "-Wl,-rpath,'$ORIGIN' or patchelf --set-rpath '$ORIGIN'; set its RUNPATH to '$ORIGIN'"},
        LookupCase{"OriginExpandedBeforeASubdirectory",
                   "lib/a-1/priv/nif.so",
                   "libdeep.so",
                   {},
                   "/sub",
                   Found::Missing,
                   "in the release at lib/a-1/priv/sub/libdeep.so, but not found from this file: its RUNPATH "
                   "\"/sub\"; the RUNPATH \"/sub\" of lib/a-1/priv/nif.so looks like $ORIGIN expanded by a shell: "
                   "quote it, as -Wl,-rpath,'$ORIGIN' or patchelf --set-rpath '$ORIGIN'; set its RUNPATH to "
                   "'$ORIGIN/sub'"},
        LookupCase{"FirstMatchIsADirectory",
                   "lib/a-1/priv/nif.so",
                   "sub",
                   {},
                   "$ORIGIN",
                   Found::Missing,
                   "its RUNPATH \"$ORIGIN\" leads to the directory lib/a-1/priv/sub"},
        LookupCase{"AbsoluteName",
                   "lib/a-1/priv/nif.so",
                   "/opt/lib/libfoo.so",
                   {},
                   "$ORIGIN",
                   Found::Missing,
                   "an absolute path, outside the release"},
        LookupCase{"NameWithASlash",
                   "lib/a-1/priv/nif.so",
                   "sub/libdeep.so",
                   {},
                   "$ORIGIN",
                   Found::Missing,
                   "a path, which the loader opens from the working directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected in the packer's refusal, in its warning and in verify's problems alike, so a change of
// wording in one of them breaks the comparison here.
const std::string kAdvice =
    "link it statically (for C++ -static-libstdc++ -static-libgcc, which the env's $CC and $CXX of tools/musl-otp "
    "add), or ship the library in the release and point the file's RUNPATH at it with $ORIGIN (such as "
    "-Wl,-rpath,'$ORIGIN' for a library beside it)";
// Part of the packer's messages only; verify says "which the target does not have" instead.
const std::string kOnlyThere = "on the target there is nothing but the release and the launcher's musl loader";

// The fixtures that go into one release and the missing libraries that packer and verify must both
// report for it.
struct RefusedCase {
  const char* name;
  // Also the file names inside priv, so the lines in `listed` can start with them.
  std::vector<std::string> fixtures; // each put into the release's priv directory
  // One entry for each missing library, not for each file. The order can differ from that of
  // `fixtures`: AllAtOnce writes host_lib_nif.so first but expects cxx_port first.
  std::vector<std::string> listed;   // "PRIV_FILE needs NAME (why)", in path order
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedReleaseTest : public ::testing::TestWithParam<RefusedCase> {};

// The packer refuses the release naming every missing library; --keep-interpreter packs it with
// the same list as a warning; verify lists the same libraries of that launcher as problems.
TEST_P(RefusedReleaseTest, PackerAndVerifyNameEveryMissingLibrary) {
  const auto& c = GetParam();
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  make_release(release, read_file(fixture("musl_exe")));
  const std::string priv = "lib/demo-0.1.0/priv/";
  for (const auto& name : c.fixtures) write_file(release / (priv + name), read_file(fixture(name)), fs::perms(0755));
  auto source_line = [&](const std::string& line) { return (release / priv).string() + line; };

  std::vector<std::string> refusal;
  if (c.listed.size() == 1) {
    refusal.push_back("mendro-pack: error: " + source_line(c.listed[0]) + ": " + kOnlyThere + "; " + kAdvice);
  } else {
    refusal.push_back("mendro-pack: error: " + std::to_string(c.listed.size()) +
                      " libraries that ELF files of the release need cannot be loaded on the target (" + kOnlyThere +
                      "):");
    for (const auto& line : c.listed) refusal.push_back("mendro-pack: error:   " + source_line(line));
    refusal.push_back("mendro-pack: error: for each, " + kAdvice);
  }
  auto refused = pack(release, launcher, {"-q"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(lines(refused.err), refusal);
  EXPECT_FALSE(fs::exists(launcher));

  auto kept = pack(release, launcher, {"-q", "--keep-interpreter"});
  ASSERT_EQ(kept.exit_status, 0) << kept.err;
  std::vector<std::string> warning;
  for (auto line : refusal) {
    line.replace(0, std::string("mendro-pack: error: ").size(), "mendro-pack: warning: ");
    warning.push_back(line);
  }
  warning.front().insert(std::string("mendro-pack: warning: ").size(),
                         "--keep-interpreter: packed anyway, the launcher then needs them from the host: ");
  // The first warning counts the files that keep their interpreter.
  auto warned = lines(kept.err);
  ASSERT_FALSE(warned.empty());
  warned.erase(warned.begin());
  EXPECT_EQ(warned, warning);

  auto verified = run({test_config::kPacker, "verify", "-q", launcher.string()});
  EXPECT_EQ(verified.exit_status, 1);
  std::vector<std::string> problems;
  for (const auto& line : c.listed)
    problems.push_back("mendro-pack: error: " + launcher.string() + ": " + priv + line +
                       ", which the target does not have; " + kAdvice);
  EXPECT_EQ(lines(verified.err), problems);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, RefusedReleaseTest,
    ::testing::Values(
        RefusedCase{"NifNeedsALibraryOfTheBuildHost",
                    {"host_lib_nif.so"},
                    {"host_lib_nif.so needs libbuildhost.so.1 (not in the release; it has no RUNPATH or RPATH)"}},
        RefusedCase{
            "NifRunpathOutsideTheRelease",
            {"outside_runpath_nif.so"},
            {"outside_runpath_nif.so needs libbuildhost.so.1 (not in the release; its RUNPATH \"/opt/vendor/lib\")"}},
        RefusedCase{"PortProgramNeedsTheCxxRuntime",
                    {"cxx_port"},
                    {"cxx_port needs libstdc++.so.6 (not in the release; it has no RUNPATH or RPATH)"}},
        // $ORIGIN finds nothing when the library is not shipped beside it.
        RefusedCase{"OriginWithoutTheLibrary",
                    {"origin_runpath_nif.so"},
                    {"origin_runpath_nif.so needs libbuildhost.so.1 (not in the release; its RUNPATH \"$ORIGIN\")"}},
        RefusedCase{"AllAtOnce",
                    {"host_lib_nif.so", "outside_runpath_nif.so", "cxx_port"},
                    {"cxx_port needs libstdc++.so.6 (not in the release; it has no RUNPATH or RPATH)",
                     "host_lib_nif.so needs libbuildhost.so.1 (not in the release; it has no RUNPATH or RPATH)",
                     "outside_runpath_nif.so needs libbuildhost.so.1 (not in the release; its RUNPATH "
                     "\"/opt/vendor/lib\")"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A release that ships the library its NIF needs beside it, found through $ORIGIN, packs and
// verifies, and inspect --list shows where each library is found.
TEST(NeededLibraries, LibraryShippedBesideWithOriginPacks) {
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  make_release(release, read_file(fixture("musl_exe")));
  const fs::path priv = release / "lib/demo-0.1.0/priv";
  // The same fixture that OriginWithoutTheLibrary expects to be refused; what lets it pass here is
  // the library written next.
  write_file(priv / "nif.so", read_file(fixture("origin_runpath_nif.so")));
  // Stored under exactly the name that the NIF asks for, because the lookup goes by file name.
  write_file(priv / "libbuildhost.so.1", read_file(fixture("libs/libbuildhost.so.1")));
  auto packed = pack(release, launcher, {"-q"});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;
  // Success must also be silent: a warning about a library would show up here.
  EXPECT_EQ(packed.err, "");

  auto verified = run({test_config::kPacker, "verify", "-q", launcher.string()});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  auto listed = run({test_config::kPacker, "inspect", "--list", launcher.string()});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  const auto out = lines(listed.out);
  // The space before the path makes the match cover the whole last column, so a longer path with
  // the same ending does not count.
  auto nif = std::find_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.ends_with(" lib/demo-0.1.0/priv/nif.so"); });
  ASSERT_NE(nif, out.end()) << listed.out;
  // The NIF's own line and the two after it must exist before nif[1] and nif[2] are read through
  // the iterator.
  ASSERT_GE(out.end() - nif, 3);
  // The libraries follow their file's line, indented, one on each line. The first was found in the
  // release and shows its path there; libc.so is answered by the loader itself, as in the MuslLibc
  // lookup, and so has no path.
  EXPECT_EQ(nif[1], std::string(21, ' ') + "libbuildhost.so.1 => lib/demo-0.1.0/priv/libbuildhost.so.1");
  EXPECT_EQ(nif[2], std::string(21, ' ') + "libc.so => the launcher's loader");
}

// A NIF linked against the GNU C library, packed anyway with --keep-interpreter, cannot load on
// musl: verify names its libc.so.6 with the rebuild advice, beside the libraries it misses.
TEST(NeededLibraries, VerifyListsTheGnuCLibrary) {
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  make_release(release, read_file(fixture("musl_exe")));
  write_file(release / "lib/demo-0.1.0/priv/nif.so", read_file(fixture("glibc_lib.so")));
  auto kept = pack(release, launcher, {"-q", "--keep-interpreter"});
  ASSERT_EQ(kept.exit_status, 0) << kept.err;
  auto verified = run({test_config::kPacker, "verify", "-q", launcher.string()});
  EXPECT_EQ(verified.exit_status, 1);
  EXPECT_EQ(lines(verified.err),
            std::vector<std::string>{"mendro-pack: error: " + launcher.string() +
                                     ": lib/demo-0.1.0/priv/nif.so needs libc.so.6 (the GNU C library's: the file was "
                                     "linked against it, not against musl), which the target does not have; " +
                                     kGnuLibraryAdvice});
}

// A NIF's chain of three libraries, one of each kind of lookup (the file's own RUNPATH, the
// RUNPATH of the file that loads it, the library already loaded by that name, the C library's
// name): the packer accepts exactly what musl's own loader opens, and refuses the NIF that names
// the same libraries in the other order, which musl cannot load, saying where the library is and
// what RUNPATH finds it.
struct ChainCase {
  const char* name;
  const char* nif; // the fixture put into priv/ as nif.so
  bool loads;
  std::vector<std::string> refusal; // the packer's lines, after the source directory of priv/
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class LibraryChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(LibraryChainTest, PackerAgreesWithMuslsLoader) {
  const auto& c = GetParam();
  ScratchDir dir;
  const fs::path release = dir.path() / "release", launcher = dir.path() / "demo";
  make_release(release, read_file(fixture("musl_exe")));
  const fs::path priv = release / "lib/demo-0.1.0/priv";
  write_file(priv / "nif.so", read_file(fixture(std::string("chain/") + c.nif)), fs::perms(0755));
  for (const char* lib : {"lib/libchain_a.so", "lib/libchain_b.so", "lib/libchain_d.so", "lib/c/libchain_c.so"})
    write_file(priv / lib, read_file(fixture(std::string("chain/") + lib)), fs::perms(0755));

  // musl's verdict, on this machine, where none of these libraries is installed.
  auto probed = run({fixture("dlopen_probe"), (priv / "nif.so").string()});
  ASSERT_EQ(probed.exit_status == 0, c.loads) << probed.err;

  auto packed = pack(release, launcher, {"-q"});
  if (c.loads) {
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    auto verified = run({test_config::kPacker, "verify", "-q", launcher.string()});
    EXPECT_EQ(verified.exit_status, 0) << verified.err;
    return;
  }
  EXPECT_EQ(packed.exit_status, 1);
  std::vector<std::string> expected;
  for (const auto& line : c.refusal) expected.push_back("mendro-pack: error: " + priv.string() + "/" + line);
  EXPECT_EQ(lines(packed.err), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, LibraryChainTest,
    ::testing::Values(
        ChainCase{"LoadedInMuslsOrder", "chain_nif.so", true, {}},
        ChainCase{"AlreadyLoadedTooLate",
                  "chain_nif_a_first.so",
                  false,
                  {"lib/libchain_a.so needs libchain_c.so (in the release at lib/demo-0.1.0/priv/lib/c/libchain_c.so, "
                   "but not found from this file: it has no RUNPATH or RPATH; that of lib/demo-0.1.0/priv/nif.so, "
                   "which loads it, \"$ORIGIN/lib\"; set its RUNPATH to '$ORIGIN/c'): on the target there is nothing "
                   "but the release and the launcher's musl "
                   "loader; " +
                   kAdvice}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mendro::pack::test
