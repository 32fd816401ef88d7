// Packing with update settings: what the launcher then carries and inspect shows, what a launcher
// packed without them lacks, and the command lines refused before anything is packed.
#include <gtest/gtest.h>

#include <sstream>

#include "format/item_index.hpp"
#include "format/minisign.hpp"
#include "format/update_settings.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

// inspect's lines that start with "update_".
std::vector<std::string> update_lines(const fs::path& launcher) {
  auto inspected = run_packer({"inspect", launcher.string()});
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void. After a failure the lines found are still returned, and the caller's comparison
  // runs on them.
  EXPECT_EQ(inspected.exit_status, 0) << inspected.err;
  std::vector<std::string> found;
  for (const auto& line : lines(inspected.out))
    if (line.starts_with("update_")) found.push_back(line);
  return found;
}

// Gives each test a release and two key pairs in a scratch directory of its own, since gtest
// builds a new fixture object per test. The paths are initialised from dir, so dir must stay
// declared before them. A key's path names the secret half, and the public half is beside it with
// .pub appended.
class UpdateOptions : public ::testing::Test {
protected:
  ScratchDir dir;
  fs::path release = dir.path() / "release";
  fs::path key = dir.path() / "key";
  fs::path other_key = dir.path() / "other";

  void SetUp() override {
    make_release(release, read_file(fixture("musl_exe")));
    // keygen runs once per path, giving two different keys. A failed assertion here is fatal in
    // SetUp, so gtest skips the test body instead of running it without keys.
    for (const fs::path& path : {key, other_key})
      ASSERT_EQ(run_packer({"keygen", "-q", "-o", path.string()}).exit_status, 0);
  }
  std::string key_line(const fs::path& path) const {
    // Turns the .pub file into the one-line form, which --update-key also accepts in place of a
    // file path and which the embedded item stores.
    return minisign::public_key_line(*minisign::read_public_key(read_file(path.string() + ".pub")));
  }
};

TEST_F(UpdateOptions, TheLauncherCarriesThemAndInspectAndVerifyReadThem) {
  const fs::path launcher = dir.path() / "demo";
  auto packed = pack(release, launcher,
                     {"-q", "--update-url", "https://example.com/demo//", "--update-key", key.string() + ".pub",
                      "--update-key", key_line(other_key), "--update-channel", "beta"});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;
  const std::string item = embedded(launcher, "update_settings");
  // An exact text comparison, so it also fixes the order url, channel, keys, the absence of
  // spaces, and the keys following command-line order.
  EXPECT_EQ(item, R"({"url":"https://example.com/demo","channel":"beta","keys":[")" + key_line(key) + R"(",")" +
                      key_line(other_key) + R"("]})");
  // Parsing the item back supplies the key ids for the inspect lines expected below, so keys[0]
  // must be the key given first. The assertion is fatal because settings is dereferenced there.
  auto settings = read_update_settings(item);
  ASSERT_TRUE(settings);
  EXPECT_EQ(update_lines(launcher),
            (std::vector<std::string>{"update_url:        https://example.com/demo", "update_channel:    beta",
                                      "update_key:        " + key_line(key) + " (key id " +
                                          minisign::key_id_text(settings->keys[0].id) + ")",
                                      "update_key:        " + key_line(other_key) + " (key id " +
                                          minisign::key_id_text(settings->keys[1].id) + ")"}));
  auto verified = run_packer({"verify", "-q", launcher.string()});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
}

// Packed without them, a launcher has no trace of them: no item, nothing in the index after the
// items every launcher has, which is the index of a launcher packed before they were.
TEST_F(UpdateOptions, WithoutThemTheLauncherHasNoTraceOfThem) {
  const fs::path plain = dir.path() / "plain", with = dir.path() / "with";
  ASSERT_EQ(pack(release, plain, {"-q"}).exit_status, 0);
  // Same release and same -q as the plain launcher, so the settings are the only difference in
  // what is asked of the packer. No channel is given here.
  ASSERT_EQ(pack(release, with, {"-q", "--update-url", "https://example.com/demo", "--update-key", key_line(key)})
                .exit_status,
            0);
  EXPECT_EQ(run({plain.string(), "update_settings"}).exit_status, 3); // the stand-in's "absent"
  EXPECT_EQ(update_lines(plain), std::vector<std::string>{});
  const std::string plain_bytes = read_file(plain), with_bytes = read_file(with);
  EXPECT_EQ(plain_bytes.find("example.com"), std::string::npos);
  // The counterpart of the check above: the URL is readable as plain text in a launcher that has
  // it, so not finding it in the plain one means something.
  EXPECT_NE(with_bytes.find("example.com"), std::string::npos);

  // The launcher's own reader of a file's items finds them, or none.
  auto plain_items = read_launcher_items(plain_bytes), with_items = read_launcher_items(with_bytes);
  ASSERT_TRUE(plain_items && with_items);
  EXPECT_EQ(plain_items->items.update_settings, std::nullopt);
  // Compares two routes to the same item: the reader working on the file's bytes, and the text the
  // item yields through embedded().
  EXPECT_EQ(with_items->items.update_settings, embedded(with, "update_settings"));
  EXPECT_EQ(with_items->target->name, "x86_64-linux");

  // Takes the section's size from its row in readelf's table. Reading starts at the section name,
  // which skips the bracketed number whose padding would change the count of words; the size is
  // then the fifth word, in hexadecimal. If the section is missing, substr throws and the test
  // fails.
  const auto index_size = [](const fs::path& launcher) {
    const std::string sections = run({test_config::kReadelf, "-SW", launcher.string()}).out;
    const auto at = sections.find(kItemIndexSection);
    std::istringstream row(sections.substr(at));
    std::string name, type, address, offset, size;
    row >> name >> type >> address >> offset >> size;
    return std::stoull(size, nullptr, 16);
  };
  // The magic, eight items (six byte ranges of three quads, two numbers of one).
  EXPECT_EQ(index_size(plain), kItemIndexMagic.size() + 8 * (6 * 3 + 2));
  // One more quad, the optional items carried, and the settings' three.
  EXPECT_EQ(index_size(with), kItemIndexMagic.size() + 8 * (6 * 3 + 2 + 1 + 3));
}

// Runs the packer once per bad command line and checks its status, its single line of error and
// that no launcher appears. In these cases status 2 goes with options that are wrong as written,
// and status 1 with keys that have to be read or compared first.
TEST_F(UpdateOptions, AreRefusedInOneLineBeforeAnythingIsPacked) {
  // Both name the same key, one as a file and one as text. The last case passes one of each, so
  // duplicates must be found by comparing keys, not arguments. The four-key case repeats one file
  // and still expects the limit's message, so the count has to be checked before duplicates.
  const std::string pub = key.string() + ".pub", line = key_line(key);
  const std::string url = "https://example.com/demo";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"a key without a URL", {"--update-key", pub}, 2, "--update-key needs --update-url"},
      {"a channel without a URL", {"--update-channel", "beta"}, 2, "--update-channel needs --update-url"},
      {"a URL without a key", {"--update-url", url}, 2, "--update-url needs --update-key PUB"},
      {"four keys",
       {"--update-url", url, "--update-key", pub, "--update-key", pub, "--update-key", pub, "--update-key", pub},
       2,
       "at most 3 keys"},
      {"an ftp URL",
       {"--update-url", "ftp://example.com/demo", "--update-key", pub},
       2,
       "--update-url wants the URL of the published directory"},
      {"a URL with a query", {"--update-url", url + "?a=b", "--update-key", pub}, 2, "without a query"},
      {"a channel with a space",
       {"--update-url", url, "--update-key", pub, "--update-channel", "be ta"},
       2,
       "--update-channel wants a name"},
      {"no such key file",
       {"--update-url", url, "--update-key", (dir.path() / "none.pub").string()},
       1,
       "neither a public key's base64 line nor a file that can be read"},
      {"a secret key as the public one",
       {"--update-url", url, "--update-key", key.string()},
       1,
       "not a minisign public key"},
      {"a key twice", {"--update-url", url, "--update-key", pub, "--update-key", line}, 1, "is given twice"},
  };
  for (const auto& c : cases) {
    // The path is the same for every case, so a launcher left by one case would also fail the
    // existence check of the cases after it.
    const fs::path launcher = dir.path() / "refused";
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = pack(release, launcher, args);
    // Non-fatal checks labelled with the case's name, so one failure does not hide the results of
    // the remaining cases.
    EXPECT_EQ(result.exit_status, c.status) << c.name << ": " << result.err;
    EXPECT_EQ(lines(result.err).size(), 1u) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
    EXPECT_FALSE(fs::exists(launcher)) << c.name;
  }
}

} // namespace
} // namespace mendro::pack::test
