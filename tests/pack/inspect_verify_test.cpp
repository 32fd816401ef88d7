// inspect and verify on launchers read as files: good ones, damaged files, and launchers linked
// here around payloads and items that the packer itself would never write.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "core/sha256.hpp"
#include "format/archive.hpp"
#include "pack/compress/compress.hpp"
#include "pack/link/link.hpp"
#include "pack/link/target.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"
#include "support/xz.hpp"

namespace mendro::pack::test {
namespace {

// Runs the packer under test with ARGS after its own path and hands back exit status, stdout and
// stderr. It asserts nothing, so callers can expect failing runs as well as good ones.
RunResult packer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{test_config::kPacker};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// The value of "NAME: value" in inspect's output.
std::string field(const std::string& out, const std::string& name) {
  // The colon is part of the match, so a name that merely begins another name, such as "payload"
  // for "payload_size", does not pick up the wrong line. The first matching line wins.
  for (const auto& line : lines(out)) {
    if (!line.starts_with(name + ":")) continue;
    // Skips the padding that lines up inspect's columns. A line with nothing but spaces after the
    // colon gives an empty string.
    auto value = line.find_first_not_of(' ', name.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  // A missing line gives this marker instead of an empty string, so it cannot pass for an empty
  // value and the failed comparison shows which name was absent.
  return "<no " + name + " line>";
}

// A launcher packed from the synthetic release, shared by the tests of one suite.
class PackedLauncher : public ::testing::Test {
protected:
  // Must stay declared before the two paths below: members are initialized in declaration order
  // and both paths call dir.path().
  ScratchDir dir;
  fs::path release = dir.path() / "release";
  fs::path launcher = dir.path() / "demo";

  // Packs a fresh launcher for each test, which lets tests damage the file in place. If the ASSERT
  // fails here, gtest skips the test body, so no test works on a launcher that was never written.
  void SetUp() override {
    make_release(release, read_file(fixture("musl_exe")));
    // A file of zero bytes, so that listing and verifying also pass over an entry without data. It
    // is one of the 9 entries that VerifySaysOkWithCounts expects.
    write_file(release / "lib/demo-0.1.0/priv/empty", "");
    auto result = pack(release, launcher, {"-q"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }
};

// Compares inspect's report with what the harness gets from the same launcher, so the expected
// sizes, digest and loader path follow the fixture instead of being written down here. The digest
// is called "digest" on the harness side and "payload_digest" in the report.
TEST_F(PackedLauncher, InspectPrintsTheEmbeddedItems) {
  auto result = packer({"inspect", launcher.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(field(result.out, "metadata"), embedded(launcher, "metadata"));
  EXPECT_EQ(field(result.out, "application_name"), "demo");
  EXPECT_EQ(field(result.out, "loader_path"), embedded(launcher, "loader_path"));
  EXPECT_EQ(field(result.out, "payload_size"), embedded(launcher, "payload_size"));
  EXPECT_EQ(field(result.out, "payload_digest"), embedded(launcher, "digest"));
  EXPECT_TRUE(
      field(result.out, "payload_xz").starts_with(std::to_string(embedded(launcher, "payload").size()) + " bytes"))
      << result.out;
  EXPECT_EQ(result.out.find("entries:"), std::string::npos) << "entries only with --list";
}

// Builds the expected listing from the harness's own decoding of the payload, in payload.order,
// and compares it line by line with what inspect prints.
TEST_F(PackedLauncher, InspectListGivesEveryEntryInStoredOrder) {
  auto result = packer({"inspect", launcher.string(), "--list"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Payload payload = decode_payload(launcher);
  std::vector<std::string> expected;
  for (const auto& path : payload.order) {
    // Enough for the short paths of the synthetic release. snprintf cuts a longer line off at the
    // buffer's end, which would show up as a mismatch in the comparison below.
    char line[512];
    // Seven octal digits of mode, a space, the size right-aligned in twelve columns and another
    // space put the path at column 21. That is why the library line below is indented by 21
    // spaces.
    std::snprintf(line, sizeof line, "%07llo %12zu %s", static_cast<unsigned long long>(payload.entries.at(path).mode),
                  payload.entries.at(path).data.size(), path.c_str());
    expected.push_back(line);
    // The one ELF file, the erlexec, with where the loader finds what it needs.
    if (path == "erts-13.1.5/bin/erlexec")
      expected.push_back(std::string(21, ' ') + "libc.so => the launcher's loader");
  }
  auto out = lines(result.out);
  // Looks for the whole heading line, count included, so a wrong number of entries already fails
  // at the ASSERT below, before listed + 1 is used.
  auto listed = std::find(out.begin(), out.end(), "entries:           " + std::to_string(payload.order.size()));
  ASSERT_NE(listed, out.end()) << result.out;
  // Compares everything from the heading to the end of the output, so missing, extra or reordered
  // lines all fail.
  EXPECT_EQ(std::vector<std::string>(listed + 1, out.end()), expected);
  // One line spelled out in full, independent of the format string above: a regular file (0100000)
  // with mode 0400 and 6 bytes of data.
  EXPECT_NE(result.out.find("0100400            6 releases/COOKIE\n"), std::string::npos) << result.out;
}

TEST_F(PackedLauncher, VerifySaysOkWithCounts) {
  auto result = packer({"verify", launcher.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // rfind with position 0 can only match at the very start, so this is a prefix test; the text
  // after the entry count is left open. The 9 has to change whenever SetUp or the synthetic
  // release gains or loses a file.
  EXPECT_EQ(result.out.rfind("mendro-pack: " + launcher.string() + ": OK: 9 entries, ", 0), 0u) << result.out;
  auto quiet = packer({"verify", "-q", launcher.string()});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// Damage done to a packed launcher's file.
struct FileDamage {
  const char* name;
  // Gets the report on the intact launcher, because the offsets in it can no longer be asked for
  // once the file is damaged.
  std::function<void(const fs::path& launcher, const std::string& inspect_out)> damage;
  // A part of the single error line verify must print.
  const char* says;
  bool inspect_fails; // inspect reads no payload, so some damage only verify sees
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of the raw bytes
// of the struct.
void PrintTo(const FileDamage& c, std::ostream* os) { *os << c.name; }

// Joins the packed launcher with the table rows, so each row damages a launcher of its own.
class DamagedFileTest : public PackedLauncher, public ::testing::WithParamInterface<FileDamage> {};

TEST_P(DamagedFileTest, VerifyFailsWithOneClearLine) {
  const auto& c = GetParam();
  // Has to run before the damage: the rows that flip a byte take their file offset from this
  // output.
  const auto good = packer({"inspect", launcher.string()});
  ASSERT_EQ(good.exit_status, 0) << good.err;
  c.damage(launcher, good.out);

  auto result = packer({"verify", launcher.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  const auto err = lines(result.err);
  // Exactly one line, with no follow-up errors. It is an ASSERT because err[0] is read next.
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_TRUE(err[0].starts_with("mendro-pack: error: " + launcher.string() + ": ")) << err[0];
  EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];

  // Runs inspect on the same damaged file to pin down which damage it reports itself and which it
  // passes over with exit status 0.
  auto inspected = packer({"inspect", launcher.string()});
  EXPECT_EQ(inspected.exit_status, c.inspect_fails ? 1 : 0) << inspected.err;
}

// The file offset inspect reports for an item, plus how far into it.
std::uint64_t item_offset(const std::string& inspect_out, const std::string& item, double fraction) {
  const std::string value = field(inspect_out, item);
  // The value begins with the item's size, and stoull stops at the first character that is not a
  // digit. If inspect printed no such line, field() returns its marker and stoull throws, which
  // fails the test.
  const std::uint64_t size = std::stoull(value);
  // 12 is the length of "file offset ", so the number right behind those words is read.
  const std::uint64_t offset = std::stoull(value.substr(value.find("file offset ") + 12));
  // With size 1000, offset 4096 and fraction 0.5 this gives 4096 + 500 = 4596, the middle of the
  // item. Fraction 1.0 gives the first byte after the item, so a caller that wants the last byte
  // subtracts 1.
  return offset + std::uint64_t(double(size) * fraction);
}

void flip_byte(const fs::path& file, std::uint64_t offset) {
  std::string bytes = read_file(file);
  // Checked before the byte is touched. A failed ASSERT leaves only this function; the test runs
  // on with an unchanged file but is already marked as failed.
  ASSERT_LT(offset, bytes.size());
  // XOR with a nonzero mask changes the byte whatever its value was, and the file keeps its
  // length, so all offsets in it still hold.
  bytes[offset] ^= 0x20;
  write_file(file, bytes, fs::perms(0755));
}

// The first three rows change item contents only, so the file still reads as a launcher and
// inspect succeeds. The other five leave no file that can be read as a launcher, and there both
// commands must fail.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(
        FileDamage{"FlippedPayloadByte",
                   [](const fs::path& l, const std::string& out) { flip_byte(l, item_offset(out, "payload_xz", 0.5)); },
                   "the compressed payload is damaged", false},
        FileDamage{
            "FlippedLastPayloadByte",
            [](const fs::path& l, const std::string& out) { flip_byte(l, item_offset(out, "payload_xz", 1.0) - 1); },
            "the compressed payload is damaged", false},
        FileDamage{"FlippedLoaderByte",
                   [](const fs::path& l, const std::string& out) { flip_byte(l, item_offset(out, "loader_xz", 0.5)); },
                   "the loader image: ", false},
        FileDamage{"Truncated", [](const fs::path& l, const std::string&) { fs::resize_file(l, fs::file_size(l) / 2); },
                   "truncated", true},
        FileDamage{"NotAnElfFile", [](const fs::path& l, const std::string&) { write_file(l, "#!/bin/sh\necho hi\n"); },
                   "not an ELF file", true},
        FileDamage{"SomeOtherProgram",
                   [](const fs::path& l, const std::string&) {
                     // The launcher already exists at this path, so the copy needs
                     // overwrite_existing to go through. The fixture is a proper ELF file, so the
                     // error has to come from the absent items and not from the ELF check.
                     fs::copy_file(fixture("musl_exe"), l, fs::copy_options::overwrite_existing);
                   },
                   "not a launcher built by mendro-pack", true},
        FileDamage{"IndexRemoved",
                   [](const fs::path& l, const std::string&) {
                     // Takes out just the named section. The exit status is asserted so that a
                     // failed strip is reported as such and not as a verify that found nothing
                     // wrong.
                     ASSERT_EQ(run({test_config::kStrip, "--remove-section=.mendro_index", l.string()}).exit_status, 0);
                   },
                   "no item index", true},
        FileDamage{"Missing", [](const fs::path& l, const std::string&) { fs::remove(l); }, "cannot open", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Launchers linked here, the items shaped freely.
struct Items {
  // Archive and loader are held uncompressed here. link() compresses them after a case has shaped
  // them, so a case edits plain bytes and still gets valid streams.
  std::string metadata;
  std::string archive;
  std::string loader;
  std::string loader_path;
  std::string name;
  std::optional<std::string> xz; // default: archive compressed as the packer does
  // Unset means the archive's size at link time, so a case that grows or shrinks the archive does
  // not also cause a size mismatch.
  std::optional<std::uint64_t> payload_size;
  std::optional<std::string> digest; // default: the archive's
  // No case sets this; link() passes it on unset.
  std::optional<std::string> update_settings{};
};

struct CraftCase {
  const char* name;
  std::function<void(Items&)> shape;
  // The number of strings matters as well: a problem line that is not listed here fails the test.
  std::vector<std::string> says; // one problem line each, in order
};

void PrintTo(const CraftCase& c, std::ostream* os) { *os << c.name; }

// The good launcher's items, its archive rebuilt record by record from the decoded payload.
Items items_of(const fs::path& launcher) {
  // The three optional fields stay empty on purpose. Filling in the size or digest now would
  // freeze the values of the unshaped archive, while link() derives them from the archive as it is
  // then.
  Items items{.metadata = embedded(launcher, "metadata"),
              .archive = {},
              .loader = carried_loader(launcher),
              .loader_path = embedded(launcher, "loader_path"),
              .name = embedded(launcher, "name"),
              .xz = {},
              .payload_size = {},
              .digest = {}};
  const Payload payload = decode_payload(launcher);
  ArchiveWriter writer;
  // Adds the records in stored order with their modes, so that, before shaping, the rebuilt
  // archive has the same entries as the packed one.
  for (const auto& path : payload.order) writer.add(path, payload.entries.at(path).data, payload.entries.at(path).mode);
  items.archive = std::move(writer).finish();
  return items;
}

// The launcher's own entry and library, or the stand-ins that print what was embedded.
enum class Objects { StandIn, Launcher };

// Turns the shaped items into a launcher file at OUTPUT. A failed ASSERT in here returns to the
// calling test, which carries on but is marked as failed.
void link(const Items& items, const fs::path& output, Objects objects = Objects::StandIn) {
  // A given stream is embedded untouched, which is how cases get broken or unusual XZ data in. It
  // is wrapped in PackResult because both arms of the conditional need one type.
  auto xz = items.xz ? PackResult<std::string>(*items.xz)
                     : compress_xz(items.archive, {.level = 0, .threads = 1, .progress = {}});
  ASSERT_TRUE(xz) << xz.error().message;
  // The loader is compressed after shaping, so a changed loader byte still decompresses without
  // error and only stops matching the loader path.
  auto loader_xz = compress_xz_whole(items.loader, 0);
  ASSERT_TRUE(loader_xz) << loader_xz.error().message;
  // Size and digest come from the uncompressed archive as shaped. Without that, a case like
  // UnsafePaths would get a digest complaint on top of its three path lines, and its line count
  // would be wrong.
  const EmbeddedItems embedded_items{.metadata_text = items.metadata,
                                     .payload_digest = items.digest.value_or(sha256_hex(items.archive)),
                                     .payload_xz = *xz,
                                     .payload_size = items.payload_size.value_or(items.archive.size()),
                                     .loader_xz = *loader_xz,
                                     .loader_size = items.loader.size(),
                                     .loader_path = items.loader_path,
                                     .application_name = items.name,
                                     .update_settings = items.update_settings};
  // Only the main object and the launcher library depend on this choice; compiler, target
  // arguments and lzma library are the default target's in both cases.
  const bool real = objects == Objects::Launcher;
  const TargetBuild& target = default_target();
  const LinkInputs inputs{.compiler = target.compiler,
                          .target_arguments = target.target_arguments,
                          .main_object = real ? target.main_object : test_config::kStandInMain,
                          .launcher_library = real ? target.launcher_library : test_config::kStandInLibrary,
                          .lzma_library = target.lzma_library,
                          .keep_debug_info = false};
  auto work = TempDir::create();
  ASSERT_TRUE(work) << work.error().message;
  auto linked = link_launcher(embedded_items, inputs, *work, output.string());
  ASSERT_TRUE(linked) << linked.error().message;
}

// The TEST_F below shares this class but has no row, so it must not call GetParam(), which aborts
// when no parameter is set.
class CraftedLauncherTest : public PackedLauncher, public ::testing::WithParamInterface<CraftCase> {
protected:
  Items good_items() { return items_of(launcher); }
};

// The control for the table: unpacking, rebuilding and relinking good items gives a launcher that
// verifies, so a failing row is down to its own change.
TEST_F(CraftedLauncherTest, RelinkedGoodItemsVerify) {
  const fs::path output = dir.path() / "relinked";
  link(good_items(), output);
  auto result = packer({"verify", output.string()});
  EXPECT_EQ(result.exit_status, 0) << result.err;
}

TEST_P(CraftedLauncherTest, VerifyNamesEveryProblem) {
  const auto& c = GetParam();
  Items items = good_items();
  // Shapes before linking, so everything link() derives already reflects the change.
  c.shape(items);
  const fs::path output = dir.path() / "crafted";
  link(items, output);

  auto result = packer({"verify", output.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  const auto err = lines(result.err);
  // An ASSERT, because the loop indexes c.says by the line number. Equal counts also mean that
  // verify reported nothing beyond the expected problems.
  ASSERT_EQ(err.size(), c.says.size()) << result.err;
  for (std::size_t i = 0; i < err.size(); ++i) {
    EXPECT_TRUE(err[i].starts_with("mendro-pack: error: " + output.string() + ": ")) << err[i];
    // Compared by position, so the order of the problems counts. The expected texts stop short of
    // offsets and sizes that vary with the fixture.
    EXPECT_NE(err[i].find(c.says[i]), std::string::npos) << err[i];
  }
}

// Takes a list of pairs rather than a map, so the order given is the order stored. The cases rely
// on the writer accepting paths as they come, "../escape" included.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& files) {
  ArchiveWriter writer;
  for (const auto& [path, data] : files) writer.add(path, data, 0100644);
  return std::move(writer).finish();
}

// The good archive with FILES appended as further records.
void append_records(Items& items, const std::vector<std::pair<std::string, std::string>>& files) {
  // EXTRA is a whole archive: magic, records, magic. The good archive loses its end magic and
  // EXTRA its start magic, so joining them gives one magic at each end with all the records
  // between.
  std::string extra = archive_of(files);
  items.archive.resize(items.archive.size() - kArchiveMagic.size());
  items.archive += extra.substr(kArchiveMagic.size());
}

using testutil::xz_forge::xz;
using testutil::xz_forge::xz_with_filter;

// The compact metadata text without the member NAME (not the first member).
std::string without_member(const std::string& metadata, const std::string& name) {
  // The match includes the comma in front, so cutting from there to the value's closing quote
  // leaves valid JSON: {"a":"1","kel_version":"2","b":"3"} becomes {"a":"1","b":"3"}. The value
  // must be a string without escaped quotes.
  const auto start = metadata.find(",\"" + name + "\":");
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_NE(start, std::string::npos) << metadata;
  const auto value = metadata.find('"', metadata.find(':', start) + 1);
  return metadata.substr(0, start) + metadata.substr(metadata.find('"', value + 1) + 1);
}

// Changes the text in place. NoErlexec replaces a path with one of the same length, so the lengths
// stored in the archive's records still hold.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains FROM is not
  // replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Each row changes one thing in good items and lists all the lines that follow from it. Usually
// that is one; NoEndMagic gives two, since the last record then also appears to run past the end.
INSTANTIATE_TEST_SUITE_P(
    Crafted, CraftedLauncherTest,
    ::testing::Values(
        CraftCase{"PayloadSizeTooLarge",
                  [](Items& i) { i.payload_size = i.archive.size() + 1; },
                  {"bytes, payload_size says "}},
        CraftCase{"UnsafePaths",
                  [](Items& i) {
                    // Three kinds of bad path: a step to the parent, an absolute path and an empty
                    // component. Each must get its own line, so verify has to go on after the
                    // first.
                    append_records(i, {{"../escape", "x"}, {"/etc/passwd", "x"}, {"a//b", "x"}});
                  },
                  {"unsafe path \"../escape\"", "unsafe path \"/etc/passwd\"", "unsafe path \"a//b\""}},
        CraftCase{"DuplicatePath",
                  [](Items& i) {
                    // The archive already holds this path, so the appended record is its second;
                    // the message points back to the first.
                    append_records(i, {{"releases/COOKIE", "again"}});
                  },
                  {"duplicate path \"releases/COOKIE\" (first at offset "}},
        CraftCase{"RecordRunsPastTheEnd",
                  [](Items& i) {
                    // A last record that claims more data than the archive holds.
                    std::string record = archive_of({{"lib/cut", "0123456789"}});
                    // With S the small archive's size and M the magic's, this starts at M and
                    // takes S - 2M - 18 bytes, so it stops 18 bytes before the end magic. 10 of
                    // those are the length of the data string, so the record promises data that is
                    // no longer there.
                    record = record.substr(kArchiveMagic.size(), record.size() - 2 * kArchiveMagic.size() - 8 - 10);
                    // The end magic is removed here and put back after the cut record, so the
                    // archive still begins and ends correctly and only the short record is
                    // reported.
                    i.archive.resize(i.archive.size() - kArchiveMagic.size());
                    i.archive += record + std::string(kArchiveMagic);
                  },
                  {"runs past the end of the archive"}},
        CraftCase{"NoEndMagic",
                  [](Items& i) { i.archive.resize(i.archive.size() - kArchiveMagic.size()); },
                  {"does not end with the magic", "runs past the end of the archive"}},
        CraftCase{"NoStartMagic", [](Items& i) { i.archive[0] = 'X'; }, {"does not start with the magic"}},
        CraftCase{"NoErlexec",
                  [](Items& i) { replace_all(i.archive, "erts-13.1.5/bin/erlexec", "erts-13.1.5/bin/erlexeX"); },
                  {"has no \"erts-13.1.5/bin/erlexec\""}},
        CraftCase{"NameDiffersFromMetadata",
                  [](Items& i) { i.name = "other"; },
                  {"the metadata's app_name \"demo\" differs from application_name \"other\""}},
        CraftCase{"MetadataNotJson",
                  [](Items& i) { i.metadata = "{\"app_name\":"; },
                  {"the metadata text is not a JSON object"}},
        CraftCase{
            "DigestOfAnotherArchive", [](Items& i) { i.digest = sha256_hex(i.archive + "x"); }, {"payload_digest \""}},
        CraftCase{"WrongLoaderPath",
                  [](Items& i) { i.loader_path[20] = i.loader_path[20] == 'a' ? 'b' : 'a'; },
                  {"is not the one of the loader image"}},
        CraftCase{"AnotherLoader", [](Items& i) { i.loader[100] ^= 1; }, {"is not the one of the loader image"}},
        CraftCase{"NotXz", [](Items& i) { i.xz = i.archive; }, {"the payload is not an XZ stream"}},
        CraftCase{
            "Crc64Check", [](Items& i) { i.xz = xz(i.archive, LZMA_CHECK_CRC64); }, {"integrity check is not CRC32"}},
        CraftCase{"BytesAfterTheStream",
                  [](Items& i) { i.xz = xz(i.archive, LZMA_CHECK_CRC32) + "junk"; },
                  {"4 bytes follow the end of the payload's XZ stream"}},
        CraftCase{"StreamCutShort",
                  [](Items& i) {
                    std::string stream = xz(i.archive, LZMA_CHECK_CRC32);
                    // An XZ stream closes with its index and a 12-byte footer, so losing 30 bytes
                    // takes the whole footer. Everything before the cut is intact, which is why
                    // the error is about a missing end and not about damage.
                    i.xz = stream.substr(0, stream.size() - 30);
                  },
                  {"ends before its XZ stream does"}},
        CraftCase{"MetadataWithoutKelVersion",
                  [](Items& i) { i.metadata = without_member(i.metadata, "kel_version"); },
                  {"the metadata text is not a JSON object the launcher reads (MissingField)"}},
        CraftCase{"DeltaFilter",
                  [](Items& i) { i.xz = xz_with_filter(i.archive, LZMA_FILTER_DELTA); },
                  {"uses filters other than LZMA2, alone or behind the x86 or ARM64"}}),
    [](const auto& info) { return std::string(info.param.name); });

// verify and a first run judge alike: real launchers linked around items that break one of the
// launcher's rules each. What a writer must produce but the launcher never looks at (the end
// magic, unique paths, application_name equal to app_name, the loader path's digest, the payload's
// digest, which only tells builds apart) only verify checks, so those are not rows here.
struct AgreementCase {
  const char* name;
  std::function<void(Items&)> shape;
  // The verdict both verify and the first run must reach.
  bool accepted;
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

// Like erlexec, it will not start without the boot script, vm.args and sys.config it is given.
constexpr const char* kErlexecLike = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    -boot) [ -f "$2.boot" ] || exit 3; shift ;;
    -args_file|-config) [ -f "$2" ] || exit 3; shift ;;
    -extra) exit 0 ;;
  esac
  shift
done
exit 0
)";

// A new directory for each row, so no row finds files that an earlier launcher unpacked.
class AgreementTest : public ::testing::TestWithParam<AgreementCase> {
protected:
  ScratchDir dir;
};

// The archive without the record of PATH, walked with the launcher's reader.
void drop_record(Items& items, const std::string& path) {
  auto reader = open_archive(items.archive);
  ASSERT_TRUE(reader);
  ArchiveWriter writer;
  bool dropped = false;
  // The loop condition tests for a read error, and the inner check for the empty entry that marks
  // the end of the archive.
  while (auto entry = reader->next_entry()) {
    if (!*entry) break;
    if ((*entry)->path == path) dropped = true;
    else writer.add((*entry)->path, (*entry)->data, (*entry)->mode);
  }
  // Makes sure the record was really there; otherwise a misspelt path would leave the archive
  // whole and the row would test nothing.
  ASSERT_TRUE(dropped) << path;
  items.archive = std::move(writer).finish();
}

TEST_P(AgreementTest, VerifyPassesExactlyWhenAFirstRunStarts) {
  const auto& c = GetParam();
  const fs::path release = dir.path() / "release", stand_in = dir.path() / "stand-in";
  // Here erlexec is the shell script above, so the first run's exit status shows whether the files
  // passed with -boot, -args_file and -config exist: 0 if they do, 3 if one is missing.
  make_release(release, kErlexecLike);
  auto packed = pack(release, stand_in, {"-q"});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;
  // Two launchers are involved: the packed one only supplies the good items, and the one linked
  // from the shaped items is verified and run.
  Items items = items_of(stand_in);
  c.shape(items);
  const fs::path launcher = dir.path() / "demo";
  link(items, launcher, Objects::Launcher);

  auto verified = packer({"verify", "-q", launcher.string()});
  // Home and data directories lie inside the scratch directory, so the run starts without earlier
  // data and does not depend on the user's own.
  auto first_run =
      run({launcher.string()},
          {.cwd = {},
           .env = {{"XDG_DATA_HOME", (dir.path() / "data").string()}, {"HOME", (dir.path() / "home").string()}}});
  // Both results are compared with the expected verdict and not just with each other, so agreeing
  // on the wrong answer fails too.
  EXPECT_EQ(verified.exit_status == 0, c.accepted) << verified.err;
  EXPECT_EQ(first_run.exit_status == 0, c.accepted) << first_run.err;
}

// Some rows mark the edge of a rule: a stream without a check is accepted but CRC64 is not, and
// the x86 filter is accepted but delta and 32-bit ARM are not. RecordRunsPastTheEnd cuts one byte
// more than the end magic, so the last record is a single byte short.
INSTANTIATE_TEST_SUITE_P(
    OneRuleBroken, AgreementTest,
    ::testing::Values(
        AgreementCase{"NothingBroken", [](Items&) {}, true},
        AgreementCase{"MetadataWithoutKelVersion",
                      [](Items& i) { i.metadata = without_member(i.metadata, "kel_version"); }, false},
        AgreementCase{"MetadataWithAnUnknownMember", [](Items& i) { i.metadata.insert(1, "\"extra\":\"x\","); }, false},
        AgreementCase{"MetadataNumberForAText",
                      [](Items& i) { replace_all(i.metadata, "\"app_version\":\"0.1.0\"", "\"app_version\":1"); },
                      false},
        AgreementCase{"MetadataNotJson", [](Items& i) { i.metadata = "{\"app_name\":"; }, false},
        AgreementCase{"NotXz", [](Items& i) { i.xz = i.archive; }, false},
        AgreementCase{"Crc64Check", [](Items& i) { i.xz = xz(i.archive, LZMA_CHECK_CRC64); }, false},
        AgreementCase{"NoCheck", [](Items& i) { i.xz = xz(i.archive, LZMA_CHECK_NONE); }, true},
        AgreementCase{"DeltaFilter", [](Items& i) { i.xz = xz_with_filter(i.archive, LZMA_FILTER_DELTA); }, false},
        AgreementCase{"X86Filter", [](Items& i) { i.xz = xz_with_filter(i.archive, LZMA_FILTER_X86); }, true},
        AgreementCase{"ArmFilter", [](Items& i) { i.xz = xz_with_filter(i.archive, LZMA_FILTER_ARM); }, false},
        AgreementCase{"FlippedPayloadByte",
                      [](Items& i) {
                        std::string stream = xz(i.archive, LZMA_CHECK_CRC32);
                        // Flips a bit after compression, so the stream's own data or check no
                        // longer fits. Changing the archive before compression would give a valid
                        // stream instead.
                        stream[stream.size() / 2] ^= 0x20;
                        i.xz = stream;
                      },
                      false},
        AgreementCase{"StreamCutShort",
                      [](Items& i) {
                        std::string stream = xz(i.archive, LZMA_CHECK_CRC32);
                        // The same cut as in the verify table above; here only the verdict counts,
                        // not the wording.
                        i.xz = stream.substr(0, stream.size() - 30);
                      },
                      false},
        AgreementCase{"BytesAfterTheStream", [](Items& i) { i.xz = xz(i.archive, LZMA_CHECK_CRC32) + "junk"; }, false},
        AgreementCase{"PayloadSizeTooLarge", [](Items& i) { i.payload_size = i.archive.size() + 1; }, false},
        AgreementCase{"PayloadSizeTooSmall", [](Items& i) { i.payload_size = i.archive.size() - 1; }, false},
        AgreementCase{"NoStartMagic", [](Items& i) { i.archive[0] = 'X'; }, false},
        AgreementCase{"RecordRunsPastTheEnd",
                      [](Items& i) { i.archive.resize(i.archive.size() - kArchiveMagic.size() - 1); }, false},
        AgreementCase{"UnsafePath",
                      [](Items& i) {
                        // One bad path is enough, since the row asks for refusal and not for a
                        // list of problems.
                        append_records(i, {{"../escape", "x"}});
                      },
                      false},
        AgreementCase{"NoErlexec", [](Items& i) { drop_record(i, "erts-13.1.5/bin/erlexec"); }, false},
        AgreementCase{"NoBootScript", [](Items& i) { drop_record(i, "releases/0.1.0/start.boot"); }, false},
        AgreementCase{"NoVmArgs", [](Items& i) { drop_record(i, "releases/0.1.0/vm.args"); }, false},
        AgreementCase{"NoSysConfig", [](Items& i) { drop_record(i, "releases/0.1.0/sys.config"); }, false},
        AgreementCase{"NoCookie", [](Items& i) { drop_record(i, "releases/COOKIE"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mendro::pack::test
