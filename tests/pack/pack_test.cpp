// Packing the synthetic release: what the linked launcher carries and how it is built.
#include <lzma.h>
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "format/loader_path.hpp"
#include "format/stack_size.hpp"
#include "format/xz_stream.hpp"
#include "pack/link/target.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

// Returns the whole st_mode, file type bits included, as archive entries store it. lstat judges a
// symbolic link itself and not its target. On failure the expectation is recorded and the zeroed
// struct gives mode 0.
std::uint64_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// The members initialise in this order, and both paths are built from dir, so dir has to stay
// first.
class PackTest : public ::testing::Test {
protected:
  ScratchDir dir;
  fs::path release = dir.path() / "release";
  fs::path launcher = dir.path() / "out" / "demo";

  void SetUp() override {
    // erlexec is a real musl executable here, so that its interpreter can be read before and after
    // packing; make_release's default content is a shell script line, which has none.
    make_release(release, read_file(fixture("musl_exe")));
    fs::create_directories(launcher.parent_path());
  }

  // A fatal assertion returns from this helper alone. The calling test goes on after a failed
  // pack, and its next read of the launcher then fails as well.
  void pack_ok(const std::vector<std::string>& extra = {}) {
    auto result = pack(release, launcher, extra);
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }
};

TEST_F(PackTest, CarriesEveryFileInArchiveOrderWithItsModeAndContent) {
  // 'B' is 0x42 and 'x' is 0x78, so a bytewise order puts B.beam ahead of x.beam.
  write_file(release / "lib/demo-0.1.0/ebin/B.beam", "upper case sorts first");
  write_file(release / "lib/demo-0.1.0/priv/empty", "");
  // Same bytes as x.beam under another extension: the archive is expected to place it right behind
  // x.beam instead of among the .txt files.
  write_file(release / "lib/demo-0.1.0/priv/a-copy.txt", read_file(release / "lib/demo-0.1.0/ebin/x.beam"));
  pack_ok();
  const Payload payload = decode_payload(launcher);
  // Machine code first, then by extension and path, a file of the same content as an earlier one
  // right after it.
  const std::vector<std::string> expected{
      "erts-13.1.5/bin/erlexec",        "lib/demo-0.1.0/priv/empty",  "releases/COOKIE",
      "releases/0.1.0/vm.args",         "lib/demo-0.1.0/ebin/B.beam", "lib/demo-0.1.0/ebin/x.beam",
      "lib/demo-0.1.0/priv/a-copy.txt", "releases/0.1.0/start.boot",  "releases/0.1.0/sys.config",
      "releases/start_erl.data",        "releases/0.1.0/demo.rel",
  };
  // Comparing the whole vector also catches surplus or repeated paths: the release's eight files
  // and the three added above make eleven.
  EXPECT_EQ(payload.order, expected);
  for (const auto& path : expected) {
    const auto& entry = payload.entries.at(path);
    EXPECT_EQ(entry.mode, mode_of(release / path)) << path;
    // Packing rewrites the interpreter inside erlexec, so its bytes differ from the release's on
    // purpose; ErlexecNamesTheLoaderPathAndTheReleaseIsUntouched covers it.
    if (path != "erts-13.1.5/bin/erlexec") {
      EXPECT_EQ(entry.data, read_file(release / path)) << path;
    }
  }
  // 0100000 marks a regular file and 0400 is read permission for the owner, so the cookie's
  // restricted mode has to survive packing.
  EXPECT_EQ(payload.entries.at("releases/COOKIE").mode, 0100400u);
  EXPECT_EQ(payload.entries.at("erts-13.1.5/bin/erlexec").mode, 0100755u);
}

TEST_F(PackTest, RecordsTheExactDecodedSize) {
  pack_ok();
  const Payload payload = decode_payload(launcher);
  // A recorded size one byte too small still decodes, thanks to the spare byte in decoded_item,
  // and is caught here; one two bytes too small throws earlier.
  EXPECT_EQ(payload.decoded_size, std::stoull(embedded(launcher, "payload_size")));
}

TEST_F(PackTest, ErlexecNamesTheLoaderPathAndTheReleaseIsUntouched) {
  // Read before packing, so that the comparison below would notice the packer patching the release
  // in place.
  const std::string original = read_file(release / "erts-13.1.5/bin/erlexec");
  pack_ok();
  const std::string loader_path = embedded(launcher, "loader_path");
  EXPECT_EQ(interpreter_of(decode_payload(launcher).entries.at("erts-13.1.5/bin/erlexec").data), loader_path);
  EXPECT_EQ(read_file(release / "erts-13.1.5/bin/erlexec"), original);
  EXPECT_EQ(interpreter_of(original), "/lib/ld-musl-x86_64.so.1");
}

TEST_F(PackTest, LoaderPathIsTheDigestOfTheCarriedLoader) {
  pack_ok();
  const std::string image = carried_loader(launcher);
  EXPECT_EQ(image, read_file(musl_loader()));
  // The digest comes from an outside tool instead of the project's own SHA-256 code. sha256sum
  // prints 64 hex digits and then the file name, hence the substr below.
  auto digest = run({test_config::kSha256sum, fs::canonical(musl_loader()).string()});
  ASSERT_EQ(digest.exit_status, 0);
  const std::string loader_path = embedded(launcher, "loader_path");
  EXPECT_EQ(loader_path, loader_path::for_digest(digest.out.substr(0, 64)));
  // Pins the length itself, which the comparison with for_digest would not notice changing.
  EXPECT_EQ(loader_path.size(), 82u);
}

TEST_F(PackTest, DefaultLoaderIsTheHostsMusl) {
  // Spelled out because pack_argv passes --loader, and this test is about leaving that out.
  auto result = run({test_config::kPacker, release.string(), "-o", launcher.string(), "--main-object",
                     test_config::kStandInMain, "--launcher-library", test_config::kStandInLibrary});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(carried_loader(launcher), read_file(musl_loader()));
}

TEST_F(PackTest, MetadataTextAndNameComeFromTheRelease) {
  // The quotes inside the option text check that it is escaped when it becomes a JSON string.
  pack_ok({"--options", "[strip_beams: true, path: \"x\"]"});
  std::string arguments;
  // Builds the inside of a JSON array: arguments a and b become "a","b". Nothing is escaped here,
  // so this holds for arguments without quotes or backslashes.
  for (const char* argument : default_target().target_arguments)
    arguments += std::string(arguments.empty() ? "" : ",") + "\"" + argument + "\"";
  EXPECT_EQ(embedded(launcher, "metadata"),
            std::string(R"({"options":"[strip_beams: true, path: \"x\"]","erts_version":"13.1.5","app_name":"demo",)") +
                R"("app_version":"0.1.0","kel_build_arguments":[)" + arguments + R"(],"kel_version":")" +
                default_target().compiler_version + "\"}");
  EXPECT_EQ(embedded(launcher, "name"), "demo");
}

TEST_F(PackTest, FlagsOverrideWhatTheReleaseSays) {
  fs::remove(release / "releases/start_erl.data");
  fs::remove(release / "releases/0.1.0/demo.rel");
  // The directories take the versions that the flags name, while the two files that would state
  // the name and versions are gone.
  fs::rename(release / "erts-13.1.5", release / "erts-14.2");
  fs::rename(release / "releases/0.1.0", release / "releases/2.0.0-rc.1");
  pack_ok({"--app-name", "quarn_cli", "--app-version", "2.0.0-rc.1", "--erts-version", "14.2"});
  const std::string metadata = embedded(launcher, "metadata");
  EXPECT_TRUE(metadata.starts_with(
      R"({"options":"[]","erts_version":"14.2","app_name":"quarn_cli","app_version":"2.0.0-rc.1",)"))
      << metadata;
  EXPECT_EQ(embedded(launcher, "name"), "quarn_cli");
}

TEST_F(PackTest, PayloadIsOneXzStreamWithCrc32AndLzma2Alone) {
  pack_ok();
  const std::string xz = embedded(launcher, "payload");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(xz.data());
  lzma_stream_flags flags;
  // The decoder takes no length: it reads the 12 bytes of an XZ stream header and checks the magic
  // bytes before filling in flags.
  ASSERT_EQ(lzma_stream_header_decode(&flags, bytes), LZMA_OK);
  EXPECT_EQ(flags.check, LZMA_CHECK_CRC32);
  // Every block's filters, by the launcher's own reader.
  EXPECT_TRUE(read_xz_layout(xz));
}

// The launcher's declared stack size as readelf -lW shows it in the GNU_STACK header (" 0x1000000 ").
std::string stack_size_field() {
  char field[32];
  // The spaces on both sides make the match cover the whole number; without them 0x1000000 would
  // also be found in 0x10000000.
  std::snprintf(field, sizeof field, " %#llx ", static_cast<unsigned long long>(kLauncherStackSize));
  return field;
}

TEST_F(PackTest, LauncherIsStaticWithA16MiBStack) {
  pack_ok();
  auto program_headers = run({test_config::kReadelf, "-lW", launcher.string()});
  ASSERT_EQ(program_headers.exit_status, 0);
  EXPECT_EQ(program_headers.out.find("INTERP"), std::string::npos);
  // Without this flag the test would pass when readelf lists no GNU_STACK header, because the loop
  // would then check nothing.
  bool stack_found = false;
  for (const auto& line : lines(program_headers.out)) {
    if (line.find("GNU_STACK") == std::string::npos) continue;
    stack_found = true;
    EXPECT_NE(line.find(stack_size_field()), std::string::npos) << line; // MemSiz
  }
  EXPECT_TRUE(stack_found);
  auto dynamic = run({test_config::kReadelf, "-dW", launcher.string()});
  EXPECT_EQ(dynamic.out.find("NEEDED"), std::string::npos) << dynamic.out;
}

TEST_F(PackTest, SymbolsAndDebugInformationOnlyWhenAsked) {
  auto sections = [](const std::string& file) { return run({test_config::kReadelf, "-SW", file}).out; };
  const bool library_has_debug = sections(test_config::kStandInLibrary).find(".debug_info") != std::string::npos;
  pack_ok();
  EXPECT_EQ(sections(launcher.string()).find(".debug_"), std::string::npos);
  EXPECT_EQ(sections(launcher.string()).find(".symtab"), std::string::npos);
  // A section that must be present shows that readelf really listed sections, so the two absences
  // above mean something.
  EXPECT_NE(sections(launcher.string()).find(".mendro_index"), std::string::npos);
  pack_ok({"--debug-info"});
  EXPECT_NE(sections(launcher.string()).find(".symtab"), std::string::npos);
  EXPECT_EQ(sections(launcher.string()).find(".debug_info") != std::string::npos, library_has_debug);
}

TEST_F(PackTest, SameBytesForAnyThreadCount) {
  // Several blocks at level 0 (768 KiB each), so that threads really share the work.
  std::string big;
  std::uint32_t x = 1;
  while (big.size() < (3u << 20)) {
    x = x * 1103515245u + 12345u;
    big += "line " + std::to_string(x >> 16) + "\n";
  }
  write_file(release / "lib/demo-0.1.0/priv/big.txt", big);
  const fs::path other = dir.path() / "out" / "demo-4";
  ASSERT_EQ(pack(release, launcher, {"--level", "0", "--threads", "1"}).exit_status, 0);
  ASSERT_EQ(pack(release, other, {"--level", "0", "--threads", "4"}).exit_status, 0);
  // Whole files are compared, so anything that varied with the thread count or the output's name
  // would show.
  EXPECT_EQ(read_file(launcher), read_file(other));
  EXPECT_EQ(decode_payload(other).entries.at("lib/demo-0.1.0/priv/big.txt").data, big);
}

TEST_F(PackTest, SummaryLineUnlessQuiet) {
  auto loud = pack(release, launcher);
  ASSERT_EQ(loud.exit_status, 0) << loud.err;
  ASSERT_EQ(lines(loud.out).size(), 1u) << loud.out;
  // The eight files of the synthetic release; directories are not counted.
  EXPECT_NE(loud.out.find("8 entries"), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find(launcher.string()), std::string::npos) << loud.out;
  EXPECT_EQ(loud.err, "");
  auto quiet = pack(release, launcher, {"-q"});
  ASSERT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST_F(PackTest, EmptyDirectoriesAreWarnedAboutAndLeftOut) {
  fs::create_directories(release / "lib/demo-0.1.0/priv/nothing");
  auto result = pack(release, launcher);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto warnings = lines(result.err);
  ASSERT_EQ(warnings.size(), 1u) << result.err;
  EXPECT_TRUE(warnings[0].starts_with("mendro-pack: warning: ")) << warnings[0];
  EXPECT_NE(warnings[0].find("lib/demo-0.1.0/priv/nothing"), std::string::npos) << warnings[0];
  // Still the release's eight files: the empty directory adds no entry.
  EXPECT_EQ(decode_payload(launcher).order.size(), 8u);
}

TEST_F(PackTest, OutputIsReplacedWhole) {
  write_file(launcher, "an older launcher");
  pack_ok();
  EXPECT_EQ(embedded(launcher, "name"), "demo");
  std::size_t files = 0;
  // Counts what lies in the output directory, since a temporary file could have any name.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(launcher.parent_path())) ++files;
  EXPECT_EQ(files, 1u); // no partial file left beside it
}

// The built launcher entry and library, not the stand-ins: fails while the launcher does not link.
TEST_F(PackTest, LinksTheBuiltLauncherStatically) {
  auto result = run({test_config::kPacker, release.string(), "-o", launcher.string(), "--loader", musl_loader(), "-q"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto program_headers = run({test_config::kReadelf, "-lW", launcher.string()});
  EXPECT_EQ(program_headers.out.find("INTERP"), std::string::npos);
  EXPECT_NE(program_headers.out.find(stack_size_field()), std::string::npos) << program_headers.out;
  auto sections = run({test_config::kReadelf, "-SW", launcher.string()});
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
  auto inspected = run({test_config::kPacker, "inspect", launcher.string()});
  EXPECT_EQ(inspected.exit_status, 0) << inspected.err;
  EXPECT_NE(inspected.out.find(default_target().compiler_version), std::string::npos) << inspected.out;
  // The string_view compares the text and not the pointers. GTEST_SKIP returns from the test, so
  // the checks that hold for either C library have to come before it.
  if (std::string_view(default_target().libc) != "musl")
    GTEST_SKIP() << "this build links launchers against " << default_target().libc;
  // Linked against musl: none of the GNU C library's start files inside, nor its start-up code,
  // which every static program of it has (it reads GLIBC_TUNABLES).
  EXPECT_EQ(sections.out.find(".note.ABI-tag"), std::string::npos) << sections.out;
  EXPECT_EQ(read_file(launcher).find("GLIBC_TUNABLES"), std::string::npos);
  EXPECT_NE(std::string_view(default_target().compiler_version).find("-linux-musl"), std::string::npos);
}

} // namespace
} // namespace mendro::pack::test
