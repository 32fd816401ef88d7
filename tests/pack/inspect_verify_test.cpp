// inspect and verify on launchers read as files: good ones, damaged files, and launchers linked
// here around payloads and items that the packer itself would never write.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "build_config.hpp"
#include "pack/compress/compress.hpp"
#include "format/archive.hpp"
#include "pack/link/link.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

RunResult packer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{test_config::kPacker};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// The value of "NAME: value" in inspect's output.
std::string field(const std::string& out, const std::string& name) {
  for (const auto& line : lines(out)) {
    if (!line.starts_with(name + ":")) continue;
    auto value = line.find_first_not_of(' ', name.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "<no " + name + " line>";
}

// A launcher packed from the synthetic release, shared by the tests of one suite.
class PackedLauncher : public ::testing::Test {
protected:
  ScratchDir dir;
  fs::path release = dir.path() / "release";
  fs::path launcher = dir.path() / "demo";

  void SetUp() override {
    make_release(release, read_bytes(fixture("musl_exe")));
    write_bytes(release / "lib/demo-0.1.0/priv/empty", "");
    auto result = pack(release, launcher, {"-q"});
    ASSERT_EQ(result.status, 0) << result.err;
  }
};

TEST_F(PackedLauncher, InspectPrintsTheEmbeddedItems) {
  auto result = packer({"inspect", launcher.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(field(result.out, "metadata"), embedded(launcher, "metadata"));
  EXPECT_EQ(field(result.out, "application_name"), "demo");
  EXPECT_EQ(field(result.out, "loader_path"), embedded(launcher, "loader_path"));
  EXPECT_EQ(field(result.out, "payload_size"), embedded(launcher, "payload_size"));
  EXPECT_TRUE(field(result.out, "payload_xz").starts_with(std::to_string(embedded(launcher, "payload").size()) + " bytes"))
      << result.out;
  EXPECT_EQ(result.out.find("entries:"), std::string::npos) << "entries only with --list";
}

TEST_F(PackedLauncher, InspectListGivesEveryEntryInStoredOrder) {
  auto result = packer({"inspect", launcher.string(), "--list"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Payload payload = decode_payload(launcher);
  std::vector<std::string> expected;
  for (const auto& path : payload.order) {
    char line[512];
    std::snprintf(line, sizeof line, "%07llo %12zu %s", static_cast<unsigned long long>(payload.entries.at(path).mode),
                  payload.entries.at(path).data.size(), path.c_str());
    expected.push_back(line);
  }
  auto out = lines(result.out);
  auto listed = std::find(out.begin(), out.end(), "entries:           " + std::to_string(expected.size()));
  ASSERT_NE(listed, out.end()) << result.out;
  EXPECT_EQ(std::vector<std::string>(listed + 1, out.end()), expected);
  EXPECT_NE(result.out.find("0100400            6 releases/COOKIE\n"), std::string::npos) << result.out;
}

TEST_F(PackedLauncher, VerifySaysOkWithCounts) {
  auto result = packer({"verify", launcher.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(without_progress(result.err), "");
  EXPECT_EQ(result.out.rfind("mendro-pack: " + launcher.string() + ": OK: 9 entries, ", 0), 0u) << result.out;
  auto quiet = packer({"verify", "-q", launcher.string()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// Damage done to a packed launcher's file.
struct FileDamage {
  const char* name;
  std::function<void(const fs::path& launcher, const std::string& inspect_out)> damage;
  const char* says;
  bool inspect_fails; // inspect reads no payload, so some damage only verify sees
};

void PrintTo(const FileDamage& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public PackedLauncher, public ::testing::WithParamInterface<FileDamage> {};

TEST_P(DamagedFileTest, VerifyFailsWithOneClearLine) {
  const auto& c = GetParam();
  const auto good = packer({"inspect", launcher.string()});
  ASSERT_EQ(good.status, 0) << good.err;
  c.damage(launcher, good.out);

  auto result = packer({"verify", launcher.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const auto err = lines(without_progress(result.err));
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_TRUE(err[0].starts_with("mendro-pack: error: " + launcher.string() + ": ")) << err[0];
  EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];

  auto inspected = packer({"inspect", launcher.string()});
  EXPECT_EQ(inspected.status, c.inspect_fails ? 1 : 0) << inspected.err;
}

// The file offset inspect reports for an item, plus how far into it.
std::uint64_t item_offset(const std::string& inspect_out, const std::string& item, double fraction) {
  const std::string value = field(inspect_out, item);
  const std::uint64_t size = std::stoull(value);
  const std::uint64_t offset = std::stoull(value.substr(value.find("file offset ") + 12));
  return offset + std::uint64_t(double(size) * fraction);
}

void flip_byte(const fs::path& file, std::uint64_t offset) {
  std::string bytes = read_bytes(file);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] ^= 0x20;
  write_bytes(file, bytes, fs::perms(0755));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(
        FileDamage{"FlippedPayloadByte",
                   [](const fs::path& l, const std::string& out) { flip_byte(l, item_offset(out, "payload_xz", 0.5)); },
                   "the compressed payload is damaged", false},
        FileDamage{"FlippedLastPayloadByte",
                   [](const fs::path& l, const std::string& out) { flip_byte(l, item_offset(out, "payload_xz", 1.0) - 1); },
                   "the compressed payload is damaged", false},
        FileDamage{"FlippedLoaderByte",
                   [](const fs::path& l, const std::string& out) { flip_byte(l, item_offset(out, "loader_image", 0.5)); },
                   "is not the one of the loader image", false},
        FileDamage{"Truncated",
                   [](const fs::path& l, const std::string&) {
                     fs::resize_file(l, fs::file_size(l) / 2);
                   },
                   "truncated", true},
        FileDamage{"NotAnElfFile", [](const fs::path& l, const std::string&) { write_bytes(l, "#!/bin/sh\necho hi\n"); },
                   "not an ELF file", true},
        FileDamage{"SomeOtherProgram",
                   [](const fs::path& l, const std::string&) { fs::copy_file(fixture("musl_exe"), l, fs::copy_options::overwrite_existing); },
                   "not a launcher built by mendro-pack", true},
        FileDamage{"Stripped",
                   [](const fs::path& l, const std::string&) {
                     ASSERT_EQ(run({test_config::kStrip, l.string()}).status, 0);
                   },
                   "no symbol table", true},
        FileDamage{"Missing", [](const fs::path& l, const std::string&) { fs::remove(l); }, "cannot open", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Launchers linked here, the items shaped freely.
struct Items {
  std::string metadata;
  std::string archive;
  std::string loader;
  std::string loader_path;
  std::string name;
  std::optional<std::string> xz; // default: archive compressed as the packer does
  std::optional<std::uint64_t> payload_size;
};

struct CraftCase {
  const char* name;
  std::function<void(Items&)> shape;
  std::vector<std::string> says; // one problem line each, in order
};

void PrintTo(const CraftCase& c, std::ostream* os) { *os << c.name; }

class CraftedLauncherTest : public PackedLauncher, public ::testing::WithParamInterface<CraftCase> {
protected:
  // The good launcher's items, its archive rebuilt record by record from the decoded payload.
  Items good_items() {
    Items items{.metadata = embedded(launcher, "metadata"), .archive = {}, .loader = embedded(launcher, "loader"),
                .loader_path = embedded(launcher, "loader_path"), .name = embedded(launcher, "name"), .xz = {},
                .payload_size = {}};
    const Payload payload = decode_payload(launcher);
    ArchiveWriter writer;
    for (const auto& path : payload.order) writer.add(path, payload.entries.at(path).data, payload.entries.at(path).mode);
    items.archive = std::move(writer).finish();
    return items;
  }

  void link(const Items& items, const fs::path& output) {
    auto xz = items.xz ? PackResult<std::string>(*items.xz) : compress_xz(items.archive, {.level = 0, .threads = 1, .progress = {}});
    ASSERT_TRUE(xz) << xz.error().message;
    const EmbeddedItems embedded_items{.metadata_text = items.metadata,
                                       .payload_xz = *xz,
                                       .payload_size = items.payload_size.value_or(items.archive.size()),
                                       .loader_image = items.loader,
                                       .loader_path = items.loader_path,
                                       .application_name = items.name};
    const LinkInputs inputs{.compiler = build_config::kCompiler,
                            .target_arguments = build_config::kTargetArguments,
                            .main_object = test_config::kStandInMain,
                            .launcher_library = test_config::kStandInLibrary,
                            .lzma_library = build_config::kLzmaLibrary,
                            .keep_debug_info = false};
    auto work = TempDir::create();
    ASSERT_TRUE(work) << work.error().message;
    auto linked = link_launcher(embedded_items, inputs, *work, output.string());
    ASSERT_TRUE(linked) << linked.error().message;
  }
};

TEST_F(CraftedLauncherTest, RelinkedGoodItemsVerify) {
  const fs::path output = dir.path() / "relinked";
  link(good_items(), output);
  auto result = packer({"verify", output.string()});
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_P(CraftedLauncherTest, VerifyNamesEveryProblem) {
  const auto& c = GetParam();
  Items items = good_items();
  c.shape(items);
  const fs::path output = dir.path() / "crafted";
  link(items, output);

  auto result = packer({"verify", output.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const auto err = lines(without_progress(result.err));
  ASSERT_EQ(err.size(), c.says.size()) << result.err;
  for (std::size_t i = 0; i < err.size(); ++i) {
    EXPECT_TRUE(err[i].starts_with("mendro-pack: error: " + output.string() + ": ")) << err[i];
    EXPECT_NE(err[i].find(c.says[i]), std::string::npos) << err[i];
  }
}

std::string archive_of(const std::vector<std::pair<std::string, std::string>>& files) {
  ArchiveWriter writer;
  for (const auto& [path, data] : files) writer.add(path, data, 0100644);
  return std::move(writer).finish();
}

// The good archive with FILES appended as further records.
void append_records(Items& items, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string extra = archive_of(files);
  items.archive.resize(items.archive.size() - kArchiveMagic.size());
  items.archive += extra.substr(kArchiveMagic.size());
}

std::string xz_with_check(const std::string& data, lzma_check check) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t written = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(0, check, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size()),
            LZMA_OK);
  out.resize(written);
  return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, CraftedLauncherTest,
    ::testing::Values(
        CraftCase{"PayloadSizeTooLarge", [](Items& i) { i.payload_size = i.archive.size() + 1; },
                  {"bytes, payload_size says "}},
        CraftCase{"UnsafePaths",
                  [](Items& i) { append_records(i, {{"../escape", "x"}, {"/etc/passwd", "x"}, {"a//b", "x"}}); },
                  {"unsafe path \"../escape\"", "unsafe path \"/etc/passwd\"", "unsafe path \"a//b\""}},
        CraftCase{"DuplicatePath", [](Items& i) { append_records(i, {{"releases/COOKIE", "again"}}); },
                  {"duplicate path \"releases/COOKIE\" (first at offset "}},
        CraftCase{"RecordRunsPastTheEnd",
                  [](Items& i) {
                    // A last record that claims more data than the archive holds.
                    std::string record = archive_of({{"lib/cut", "0123456789"}});
                    record = record.substr(kArchiveMagic.size(), record.size() - 2 * kArchiveMagic.size() - 8 - 10);
                    i.archive.resize(i.archive.size() - kArchiveMagic.size());
                    i.archive += record + std::string(kArchiveMagic);
                  },
                  {"runs past the end of the archive"}},
        CraftCase{"NoEndMagic", [](Items& i) { i.archive.resize(i.archive.size() - kArchiveMagic.size()); },
                  {"does not end with the magic", "runs past the end of the archive"}},
        CraftCase{"NoStartMagic", [](Items& i) { i.archive[0] = 'X'; }, {"does not start with the magic"}},
        CraftCase{"NoErlexec",
                  [](Items& i) { replace_all(i.archive, "erts-13.1.5/bin/erlexec", "erts-13.1.5/bin/erlexeX"); },
                  {"has no \"erts-13.1.5/bin/erlexec\""}},
        CraftCase{"NameDiffersFromMetadata", [](Items& i) { i.name = "other"; },
                  {"the metadata's app_name \"demo\" differs from application_name \"other\""}},
        CraftCase{"MetadataNotJson", [](Items& i) { i.metadata = "{\"app_name\":"; },
                  {"the metadata text is not a JSON object"}},
        CraftCase{"WrongLoaderPath", [](Items& i) { i.loader_path[20] = i.loader_path[20] == 'a' ? 'b' : 'a'; },
                  {"is not the one of the loader image"}},
        CraftCase{"NotXz", [](Items& i) { i.xz = i.archive; }, {"the payload is not an XZ stream"}},
        CraftCase{"Crc64Check", [](Items& i) { i.xz = xz_with_check(i.archive, LZMA_CHECK_CRC64); },
                  {"integrity check is not CRC32"}},
        CraftCase{"BytesAfterTheStream", [](Items& i) { i.xz = xz_with_check(i.archive, LZMA_CHECK_CRC32) + "junk"; },
                  {"4 bytes follow the end of the payload's XZ stream"}},
        CraftCase{"StreamCutShort",
                  [](Items& i) {
                    std::string xz = xz_with_check(i.archive, LZMA_CHECK_CRC32);
                    i.xz = xz.substr(0, xz.size() - 30);
                  },
                  {"ends before its XZ stream does"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mendro::pack::test
