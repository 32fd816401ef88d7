// mendro-pack keygen and publish: the key files, the published directory and what a launcher and
// the standard tools make of it, the output's reproducibility, and the launchers publish refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/sha256.hpp"
#include "format/manifest.hpp"
#include "format/minisign.hpp"
#include "pack/link/target.hpp"
#include "pack_harness.hpp"
#include "pack_test_config.hpp"
#include "support/release.hpp"

namespace mendro::pack::test {
namespace {

// Given to publish as SOURCE_DATE_EPOCH, so that its output does not depend on the clock. It is
// text because it goes into the environment; tests convert it where they need the number.
constexpr const char* kEpoch = "1767225600";

// Follows symbolic links and keeps the permission bits alone, so a key file compares as 0600 and
// not 0100600. A missing file throws.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no " + path.string());
  return st.st_mode & 07777;
}

// SECRET is the path of the secret key; the public one lies beside it with .pub appended. The file
// must parse, because the result is dereferenced unchecked.
minisign::PublicKey public_key(const fs::path& secret) {
  return *minisign::read_public_key(read_file(secret.string() + ".pub"));
}

// Guards the parts that run the minisign tool. They stand at the end of their tests, because
// GTEST_SKIP returns and would cut off whatever followed.
bool have_minisign() { return std::string(test_config::kMinisign) != ""; }

const TargetBuild& aarch64() { return *target_named("aarch64-linux"); }

// SetUp makes an unencrypted key pair, launcher() packs with its public half and publish() signs
// with its secret half. A test that replaces the key between the two therefore gets launchers that
// carry a different key from the signing one.
class Publishing : public ::testing::Test {
protected:
  ScratchDir dir;
  fs::path key = dir.path() / "keys/demo";
  // Not created here: the refusal tests take its absence as proof that publish wrote nothing.
  fs::path out = dir.path() / "public/demo";
  std::string url = "https://example.com/demo";

  void SetUp() override {
    auto made = run_packer({"keygen", "-o", key.string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }

  // A launcher of the synthetic release (its version VERSION), packed with EXTRA after the update
  // settings; for aarch64-linux with that target's launcher.
  fs::path launcher(const std::string& name, std::vector<std::string> extra = {}, const std::string& version = "0.1.0",
                    const std::string& target = "x86_64-linux") {
    // The name selects both the release directory and the output file, so launchers made under
    // different names in one test do not overwrite each other.
    const fs::path release = dir.path() / ("release-" + name);
    auto synthetic =
        testutil::demo_release(read_file(fixture(target == "x86_64-linux" ? "musl_exe" : "aarch64_musl_exe")));
    // The path of sys.config contains the version and a map's keys are constant, so the node is
    // taken out, renamed and put back with its content. For 0.1.0 it returns under the same key.
    auto sys_config = synthetic.files.extract("releases/0.1.0/sys.config");
    sys_config.key() = "releases/" + version + "/sys.config";
    synthetic.files.insert(std::move(sys_config));
    synthetic.app_version = version;
    testutil::write_release(release, synthetic);
    std::vector<std::string> args{"-q", "--update-url", url, "--update-key", key.string() + ".pub"};
    if (target != "x86_64-linux")
      args.insert(args.end(), {"--target", target, "--loader", aarch64().default_loader, "--main-object",
                               aarch64().main_object, "--launcher-library", aarch64().launcher_library});
    args.insert(args.end(), extra.begin(), extra.end());
    const fs::path file = dir.path() / name;
    auto packed = pack(release, file, args);
    // Throws because gtest's fatal assertions cannot be used in a function that returns a value.
    if (packed.exit_status != 0) throw std::runtime_error("packing " + name + ": " + packed.err);
    return file;
  }

  RunResult publish(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    // Appended after the caller's variables. The tests with a bad SOURCE_DATE_EPOCH pass their
    // own, and need that earlier entry to win over this one.
    env.emplace_back("SOURCE_DATE_EPOCH", kEpoch);
    std::vector<std::string> argv{"publish", "--key", key.string(), "--out", out.string()};
    // The caller's arguments come last, so that a test can give --key a second time with another
    // file.
    argv.insert(argv.end(), args.begin(), args.end());
    return run_packer(argv, {.cwd = {}, .env = env});
  }
};

TEST_F(Publishing, KeygenWritesAMinisignKeyPairAndReplacesNothing) {
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.string() + ".pub"), 0644u);
  // No password is passed: this opens just because the key was made without --encrypt.
  auto secret = minisign::read_secret_key(read_file(key), std::nullopt);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->public_key(), public_key(key));

  const std::string before = read_file(key);
  // Without --force an existing key stays byte for byte; losing it would mean that launchers
  // carrying its public half could no longer be served.
  auto again = run_packer({"keygen", "-o", key.string()});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find(key.string() + ": already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(key), before);
  ASSERT_EQ(run_packer({"keygen", "-q", "--force", "-o", key.string()}).exit_status, 0);
  EXPECT_NE(read_file(key), before);
  // Checked again, because replacing the file must not loosen the permissions of the secret key.
  EXPECT_EQ(mode_of(key), 0600u);

  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  write_file(dir.path() / "file", "signed by minisign with mendro's key\n");
  // -S writes the signature beside the file as file.minisig, which is where -V looks for it below.
  ASSERT_EQ(run({test_config::kMinisign, "-S", "-s", key.string(), "-m", (dir.path() / "file").string()}).exit_status,
            0);
  auto verified =
      run({test_config::kMinisign, "-V", "-p", key.string() + ".pub", "-m", (dir.path() / "file").string()});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
}

// scrypt at minisign's limits: 1 GiB and a second or so, four times.
TEST_F(Publishing, AnEncryptedKeyOpensWithItsPasswordFromTheEnvironmentOrStandardInput) {
  // Packed first, with the key from SetUp, which the next command then replaces at the same path.
  const fs::path file = launcher("demo");
  auto encrypted = run_packer({"keygen", "-q", "--force", "--encrypt", "-o", key.string()},
                              {.cwd = {}, .env = {{"MENDRO_KEY_PASSWORD", "secret words"}}});
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.err;
  EXPECT_EQ(minisign::secret_key_is_encrypted(read_file(key)), true);
  // The launcher was packed with the key keygen replaced; publish signs with the new one, warns.
  auto with_variable = publish({file.string()}, {{"MENDRO_KEY_PASSWORD", "secret words"}});
  EXPECT_EQ(with_variable.exit_status, 0) << with_variable.err;
  auto wrong = publish({file.string()}, {{"MENDRO_KEY_PASSWORD", "other words"}});
  EXPECT_EQ(wrong.exit_status, 1);
  EXPECT_NE(wrong.err.find("the password does not open it"), std::string::npos) << wrong.err;
  // Calls the packer directly, since publish() has no way to pass standard input. The line feed
  // must not count as part of the password.
  auto from_input = run_packer({"publish", "-q", "--key", key.string(), "--out", out.string(), file.string()},
                               {.cwd = {}, .env = {{"SOURCE_DATE_EPOCH", kEpoch}}, .input = "secret words\n"});
  EXPECT_EQ(from_input.exit_status, 0) << from_input.err;
  // Neither source gives a password here. Children inherit this process's environment, so the test
  // relies on MENDRO_KEY_PASSWORD being unset there.
  auto none = publish({file.string()});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_NE(none.err.find("is encrypted: give its password in MENDRO_KEY_PASSWORD or on standard input"),
            std::string::npos)
      << none.err;
}

TEST_F(Publishing, WritesADirectoryThatTheLaunchersAndTheStandardToolsCheck) {
  // The x86_64 launcher has to stay first: the loop over the manifest's targets below derives the
  // target name from the index.
  std::vector<fs::path> files{launcher("demo")};
  if (aarch64().built) files.push_back(launcher("demo-arm", {}, "0.1.0", "aarch64-linux"));
  std::vector<std::string> args{"--expires", "7"};
  for (const auto& file : files) args.push_back(file.string());
  auto published = publish(args);
  ASSERT_EQ(published.exit_status, 0) << published.err;
  EXPECT_EQ(published.err, "");
  EXPECT_NE(published.out.find("published demo 0.1.0 for x86_64-linux"), std::string::npos) << published.out;

  std::vector<std::string> expected{"SHA256SUMS", "demo-x86_64-linux", "install.sh", "manifest.json",
                                    "manifest.json.minisig"};
  // Inserted behind SHA256SUMS to keep the list sorted: upper case comes before lower case, and
  // aarch64 before x86_64.
  if (files.size() == 2) expected.insert(expected.begin() + 1, "demo-aarch64-linux");
  EXPECT_EQ(testutil::tree(out), expected);

  const std::string text = read_file(out / "manifest.json");
  // Opened with the fixture's public key alone, so success shows that this key made the signature.
  auto opened = open_signed_manifest(text, read_file(out / "manifest.json.minisig"), std::vector{public_key(key)});
  ASSERT_TRUE(opened);
  const Manifest& manifest = opened->manifest;
  EXPECT_EQ(manifest.app, "demo");
  EXPECT_EQ(manifest.version, "0.1.0");
  EXPECT_EQ(manifest.channel, "stable");
  // No --sequence was given, so the publishing time serves as the sequence.
  EXPECT_EQ(manifest.sequence, std::stoull(kEpoch));
  EXPECT_EQ(manifest.published, std::stoull(kEpoch));
  // Seven days are 604800 seconds, which makes the expiry 1767830400.
  EXPECT_EQ(manifest.expires, std::stoull(kEpoch) + 7 * 86400);
  EXPECT_EQ(manifest.keys, std::vector{public_key(key)});
  ASSERT_EQ(manifest.targets.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = read_file(files[i]);
    const std::string target = i == 0 ? "x86_64-linux" : "aarch64-linux";
    const ManifestTarget* entry = find_manifest_target(manifest, target);
    ASSERT_NE(entry, nullptr) << target;
    EXPECT_EQ(entry->file, "demo-" + target);
    EXPECT_EQ(entry->size, bytes.size());
    EXPECT_EQ(entry->sha256, sha256_hex(bytes));
    EXPECT_EQ(read_file(out / entry->file), bytes);
    EXPECT_EQ(mode_of(out / entry->file), 0755u);
  }
  const std::string installer = read_file(out / "install.sh");
  // The line feeds on both sides make this match a whole line of the script, an assignment with
  // the value in single quotes.
  EXPECT_NE(installer.find("\nurl='" + url + "'\n"), std::string::npos);
  EXPECT_NE(installer.find("\nkeys='" + minisign::public_key_line(public_key(key)) + "'\n"), std::string::npos);

  // Run inside the published directory, because the sums file names its files without a directory.
  auto sums = run({"/usr/bin/sha256sum", "-c", "SHA256SUMS"}, {.cwd = out, .env = {}});
  EXPECT_EQ(sums.exit_status, 0) << sums.out << sums.err;
  // sha256sum -c prints one line for each file it checks: three for five published files, four
  // when the aarch64 launcher is there too.
  EXPECT_EQ(lines(sums.out).size(), expected.size() - 2); // not itself, nor the signature
  EXPECT_EQ(read_file(out / "SHA256SUMS").find("minisig"), std::string::npos);
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  auto verified =
      run({test_config::kMinisign, "-V", "-p", key.string() + ".pub", "-m", (out / "manifest.json").string()});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  // minisign prints the trusted comment when it verifies. The signature covers that comment, so
  // these values cannot be changed apart from it.
  EXPECT_NE(verified.out.find("app:demo\tversion:0.1.0\tchannel:stable\tsequence:" + std::string(kEpoch)),
            std::string::npos)
      << verified.out;
}

TEST_F(Publishing, TheSameInputsPublishTheSameBytes) {
  const fs::path file = launcher("demo");
  ASSERT_EQ(publish({"-q", file.string()}).exit_status, 0);
  const fs::path first = dir.path() / "first";
  // Moving the first result away makes the second run start without an earlier manifest, as the
  // first one did.
  fs::rename(out, first);
  ASSERT_EQ(publish({"-q", file.string()}).exit_status, 0);
  for (const auto& name : testutil::tree(out)) EXPECT_EQ(read_file(out / name), read_file(first / name)) << name;
  // And into the same directory again: the same manifest at the same sequence is no step back.
  auto again = publish({"-q", file.string()});
  EXPECT_EQ(again.exit_status, 0) << again.err;
}

TEST_F(Publishing, TheSequenceNeverGoesDownInADirectory) {
  const fs::path one = launcher("demo"), two = launcher("demo-2", {}, "0.2.0");
  ASSERT_EQ(publish({"-q", "--sequence", "100", one.string()}).exit_status, 0);
  // Kept to show below that a refused publish leaves the earlier manifest as it was.
  const std::string earlier = read_file(out / "manifest.json");
  // The directory stands at sequence 100. Going down to 99 is refused, and so is 100 itself for
  // version 0.2.0, since one sequence would then name two manifests; 101 is accepted after the
  // loop.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"a lower sequence", {"--sequence", "99", two.string()}, "its sequence 100 is above this one's, 99"},
      {"the same sequence for another version",
       {"--sequence", "100", two.string()},
       "its sequence 100 is this one's, for other contents: give --sequence above 100"},
  };
  for (const auto& c : cases) {
    auto refused = publish(c.args);
    EXPECT_EQ(refused.exit_status, 1) << c.name;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << c.name << ": " << refused.err;
    EXPECT_EQ(read_file(out / "manifest.json"), earlier) << c.name;
  }
  auto higher = publish({"-q", "--sequence", "101", two.string()});
  EXPECT_EQ(higher.exit_status, 0) << higher.err;
}

TEST_F(Publishing, RefusesLaunchersThatDoNotBelongTogetherInOneLine) {
  const fs::path demo = launcher("demo");
  const fs::path other_key = dir.path() / "keys/other";
  ASSERT_EQ(run_packer({"keygen", "-q", "-o", other_key.string()}).exit_status, 0);
  fs::path damaged = dir.path() / "damaged";
  {
    // A byte in the middle of the payload, where inspect places it.
    const std::string inspected = run_packer({"inspect", demo.string()}).out;
    // "file offset " is 12 characters long and "payload_xz:" 11, so the additions step past the
    // labels. stoull skips leading spaces and stops at the first character that is not a digit.
    const auto at = inspected.find("file offset ", inspected.find("payload_xz:"));
    const std::uint64_t payload_size = std::stoull(inspected.substr(inspected.find("payload_xz:") + 11));
    std::string bytes = read_file(demo);
    // XOR with a value other than zero is certain to change the byte. The middle of the payload
    // leaves the ELF headers intact, so the file is refused by verification and not as a foreign
    // file.
    bytes[std::stoull(inspected.substr(at + 12)) + payload_size / 2] ^= 0x55;
    write_file(damaged, bytes, fs::perms(0755));
  }
  const fs::path plain = dir.path() / "plain";
  // Reuses the release directory that launcher("demo") wrote above, this time without update
  // settings.
  ASSERT_EQ(pack(dir.path() / "release-demo", plain, {"-q"}).exit_status, 0);
  struct Case {
    const char* name;
    // A function, so that the further launchers a case needs are packed when its turn comes and
    // not while the table is built.
    std::function<std::vector<std::string>()> args;
    std::string says;
  } cases[] = {
      {"another application",
       [&] {
         return std::vector{demo.string(), launcher("other", {"--app-name", "other"}).string()};
       },
       "a launcher of other, and " + demo.string() + " one of demo"},
      {"another version",
       [&] {
         return std::vector{demo.string(), launcher("newer", {}, "0.2.0").string()};
       },
       "version 0.2.0, and " + demo.string() + " is version 0.1.0"},
      {"two of one target",
       [&] {
         return std::vector{demo.string(), launcher("twin").string()};
       },
       "a launcher for x86_64-linux, as " + demo.string() + " is"},
      {"no update settings", [&] { return std::vector{plain.string()}; }, "packed without update settings"},
      {"another channel than asked",
       [&] {
         return std::vector<std::string>{"--channel", "beta", demo.string()};
       },
       "packed for the channel stable, not beta"},
      {"other update keys",
       [&] {
         // A launcher for the second target cannot be refused as a duplicate of the first. Where
         // aarch64 is not built both are for x86_64, and the message about the keys is expected
         // even so.
         return std::vector{demo.string(), launcher("rekeyed", {"--update-key", other_key.string() + ".pub"}, "0.1.0",
                                                    aarch64().built ? "aarch64-linux" : "x86_64-linux")
                                               .string()};
       },
       "differ from " + demo.string() + "'s"},
      {"a damaged launcher", [&] { return std::vector{damaged.string()}; }, "does not verify"},
      {"not a launcher", [&] { return std::vector{(dir.path() / "keys/demo.pub").string()}; }, "not an ELF file"},
      {"a public key to sign with",
       [&] {
         return std::vector<std::string>{"--key", key.string() + ".pub", demo.string()};
       },
       "not a minisign secret key"},
  };
  for (const auto& c : cases) {
    auto refused = publish(c.args());
    EXPECT_EQ(refused.exit_status, 1) << c.name;
    // verify's own problem lines come first for a damaged launcher.
    EXPECT_NE(lines(refused.err).back().find(c.says), std::string::npos) << c.name << ": " << refused.err;
    // Holds from case to case because no earlier step of this test publishes successfully.
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // Not a time, and one so late that its expiry would not fit.
  for (const std::string epoch : {"yesterday", "18446744073709551000"}) {
    auto bad_epoch = publish({demo.string()}, {{"SOURCE_DATE_EPOCH", epoch}});
    EXPECT_NE(bad_epoch.err.find("SOURCE_DATE_EPOCH wants the seconds since 1970, not \"" + epoch + "\""),
              std::string::npos)
        << bad_epoch.err;
    EXPECT_FALSE(fs::exists(out)) << epoch;
  }
}

// A launcher packed for the next key, published with the key launchers carry now: they take it
// (the manifest announces the new key), and publish says what comes next.
TEST_F(Publishing, SigningWithAKeyTheLaunchersDoNotCarryIsARotation) {
  // In this test key plays the one that installed launchers carry, and next the one that replaces
  // it.
  const fs::path next = dir.path() / "keys/next";
  ASSERT_EQ(run_packer({"keygen", "-q", "-o", next.string()}).exit_status, 0);
  const fs::path release = dir.path() / "release", only_next = dir.path() / "only-next";
  make_release(release, read_file(fixture("musl_exe")));
  // Packed without the fixture's launcher(), which would add the current key's --update-key as
  // well.
  ASSERT_EQ(pack(release, only_next, {"-q", "--update-url", url, "--update-key", next.string() + ".pub"}).exit_status,
            0);
  auto published = publish({only_next.string()});
  ASSERT_EQ(published.exit_status, 0) << published.err;
  EXPECT_NE(published.err.find("is not among the update keys the launchers carry"), std::string::npos) << published.err;
  // Opened with the current key, as a launcher from before the change would do it.
  auto opened = open_signed_manifest(read_file(out / "manifest.json"), read_file(out / "manifest.json.minisig"),
                                     std::vector{public_key(key)});
  ASSERT_TRUE(opened);
  // Takes the side of such a launcher: it carries key, the manifest is signed by key, and the
  // launcher offered in its place carries next alone.
  EXPECT_TRUE(accepts_new_keys(std::vector{public_key(key)}, opened->manifest, std::vector{public_key(next)}));
}

} // namespace
} // namespace mendro::pack::test
