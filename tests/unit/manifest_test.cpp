// The update manifest: its one written form, its strict reader, the trusted comment that ties the
// signature to it, the checks in the order a launcher makes them, and the key rule of a rotation.
#include "format/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "format/update_settings.hpp"
#include "support/files.hpp"
#include "unit/update_support.hpp"

namespace mendro {
namespace {

using testutil::fresh_key;
using testutil::with;

// Midnight UTC as Unix seconds. The sequence and the publishing time both hold this number, so the
// cases below search for it together with its member name to change only one of them.
constexpr std::uint64_t kPublished = 1767225600; // 2026-01-01
// Sixty-four hexadecimal digits, the length of a SHA-256 digest. The two digests differ so that a
// lookup giving the wrong target would show, and this one is also the piece of text that the
// digest cases replace.
const std::string kDigestX86(64, 'a');
const std::string kDigestArm = std::string(63, '0') + "f";

// A fixed key, so that the written text can be compared whole.
minisign::PublicKey fixed_key() {
  // Dereferenced without a check, so the literal has to stay a line that read_public_key accepts.
  // The same line stands at the end of kExampleText; the two change together.
  return *minisign::read_public_key("RWSCM/stXFMWThe32DT9uvsyY/MS7E2q2l6EpHr1DE+HW83LMjKJJ6G6");
}

// Tests that sign pass their own fresh keys; those that compare with kExampleText take the
// default, as a random key would change the text on every run. The expiry is 30 days after
// publishing: 1767225600 + 30 * 86400 = 1769817600, the number in the text.
Manifest example(std::vector<minisign::PublicKey> keys = {fixed_key()}) {
  return Manifest{
      .app = "quarn_cli",
      .version = "0.2.0",
      .channel = "stable",
      .sequence = kPublished,
      .published = kPublished,
      .expires = kPublished + 30 * 86400,
      // Not in the order of their names: the text has them so.
      .targets =
          {{.target = "x86_64-linux", .file = "quarn_cli-x86_64-linux", .size = 15893512, .sha256 = kDigestX86},
           {.target = "aarch64-linux", .file = "quarn_cli-aarch64-linux", .size = 15022204, .sha256 = kDigestArm}},
      .keys = std::move(keys)};
}

// The exact bytes that manifest_text has to give for example(): no white space, members in this
// order, and aarch64-linux before x86_64-linux although example() lists them the other way round.
// Many cases below are made from this text by replacing a piece of it, so the pieces they search
// for have to keep their spelling here.
const std::string kExampleText =
    R"({"app":"quarn_cli","version":"0.2.0","channel":"stable","sequence":1767225600,"published":1767225600,)"
    R"("expires":1769817600,"targets":{"aarch64-linux":{"file":"quarn_cli-aarch64-linux","size":15022204,)"
    R"("sha256":"000000000000000000000000000000000000000000000000000000000000000f"},"x86_64-linux":)"
    R"({"file":"quarn_cli-x86_64-linux","size":15893512,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},)"
    R"("keys":["RWSCM/stXFMWThe32DT9uvsyY/MS7E2q2l6EpHr1DE+HW83LMjKJJ6G6"]})";

TEST(Manifest, IsWrittenInOneCompactFormAndReadBack) {
  EXPECT_EQ(manifest_text(example()), kExampleText);
  auto read = read_manifest(kExampleText);
  ASSERT_TRUE(read) << error_name(read.error().error) << " " << read.error().member;
  // Comparing the rewritten text covers the members together; the checks after it pin single
  // fields and the lookup by target name.
  EXPECT_EQ(manifest_text(*read), kExampleText);
  EXPECT_EQ(read->app, "quarn_cli");
  EXPECT_EQ(read->expires, kPublished + 30 * 86400);
  ASSERT_EQ(read->targets.size(), 2u);
  const ManifestTarget* arm = find_manifest_target(*read, "aarch64-linux");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->file, "quarn_cli-aarch64-linux");
  EXPECT_EQ(arm->size, 15022204u);
  EXPECT_EQ(arm->sha256, kDigestArm);
  // A target that the manifest does not list gives a null pointer and not an error, so a caller
  // has to test the result before using it.
  EXPECT_EQ(find_manifest_target(*read, "riscv64-linux"), nullptr);
  EXPECT_EQ(read->keys, std::vector{fixed_key()});
}

TEST(Manifest, IsReadStrictly) {
  // A second well-formed key that differs from the fixed one, for the case that needs more keys
  // than one.
  const std::string other_key = minisign::public_key_line(fresh_key().public_key());
  const std::string key_line = minisign::public_key_line(fixed_key());
  const std::string x86 = "targets.x86_64-linux.";
  // The member name with its quotes and colon is 10 characters long, so the slice starts at the
  // opening brace of the value and ends before the comma that leads to the keys. Replacing it
  // exchanges the whole value and leaves the text around it valid JSON.
  const auto targets_at = kExampleText.find(R"("targets":)") + 10;
  const std::string targets = kExampleText.substr(targets_at, kExampleText.find(R"(,"keys")") - targets_at);
  // Each row gives a name, the text, the error and the path of the member blamed, which is empty
  // where no single member is named. Four keys with one of them repeated give ValueTooLong and not
  // DuplicateField, so the count is judged before repeats. The sequence 18446744073709551616 is 2
  // to the 64th, one more than 64 bits can hold. The deep case opens four levels of objects (the
  // top, x, y and z), where a manifest itself needs three: the top, the targets and one target.
  const testutil::ReadCase cases[] = {
      {"not JSON", "manifest", Error::SyntaxError, ""},
      {"cut short", kExampleText.substr(0, 100), Error::UnexpectedEndOfInput, ""},
      {"a byte-order mark", "\xEF\xBB\xBF" + kExampleText, Error::SyntaxError, ""},
      {"a NUL after it", kExampleText + std::string(1, '\0'), Error::SyntaxError, ""},
      {"a second value", kExampleText + "{}", Error::SyntaxError, ""},
      {"an array", "[" + kExampleText + "]", Error::UnexpectedToken, ""},
      {"a member twice", with(kExampleText, R"("channel":"stable")", R"("channel":"stable","channel":"beta")"),
       Error::DuplicateField, ""},
      {"no app", with(kExampleText, R"("app":"quarn_cli",)", ""), Error::MissingField, "app"},
      {"app empty", with(kExampleText, R"("app":"quarn_cli")", R"("app":"")"), Error::InvalidCharacter, "app"},
      {"app with a tab", with(kExampleText, R"("app":"quarn_cli")", R"("app":"quarn\tcli")"), Error::InvalidCharacter,
       "app"},
      {"app a number", with(kExampleText, R"("app":"quarn_cli")", R"("app":7)"), Error::UnexpectedToken, "app"},
      {"version not semantic", with(kExampleText, R"("0.2.0")", R"("2")"), Error::InvalidVersion, "version"},
      {"channel with a space", with(kExampleText, R"("stable")", R"("sta ble")"), Error::InvalidCharacter, "channel"},
      {"sequence negative", with(kExampleText, R"("sequence":1767225600)", R"("sequence":-1)"), Error::UnexpectedToken,
       "sequence"},
      {"sequence fractional", with(kExampleText, R"("sequence":1767225600)", R"("sequence":1.5)"),
       Error::UnexpectedToken, "sequence"},
      {"sequence past 64 bits", with(kExampleText, R"("sequence":1767225600)", R"("sequence":18446744073709551616)"),
       Error::UnexpectedToken, "sequence"},
      {"sequence a string", with(kExampleText, R"("sequence":1767225600)", R"("sequence":"1")"), Error::UnexpectedToken,
       "sequence"},
      {"no expiry", with(kExampleText, R"("expires":1769817600,)", ""), Error::MissingField, "expires"},
      {"expires when published", with(kExampleText, R"("expires":1769817600)", R"("expires":1767225600)"),
       Error::InvalidNumber, "expires"},
      {"no targets", with(kExampleText, targets, "{}"), Error::MissingField, "targets"},
      {"targets a list", with(kExampleText, targets, R"(["quarn_cli-x86_64-linux"])"), Error::UnexpectedToken,
       "targets"},
      {"a target a string", with(kExampleText, targets, R"({"x86_64-linux":"quarn_cli-x86_64-linux"})"),
       Error::UnexpectedToken, "targets.x86_64-linux"},
      {"a file in another directory", with(kExampleText, R"("quarn_cli-x86_64-linux")", R"("../quarn_cli")"),
       Error::InvalidCharacter, x86 + "file"},
      {"a hidden file", with(kExampleText, R"("quarn_cli-x86_64-linux")", R"(".quarn")"), Error::InvalidCharacter,
       x86 + "file"},
      {"a file with a query", with(kExampleText, R"("quarn_cli-x86_64-linux")", R"("quarn?x=1")"),
       Error::InvalidCharacter, x86 + "file"},
      {"size nought", with(kExampleText, R"("size":15893512)", R"("size":0)"), Error::InvalidNumber, x86 + "size"},
      {"no size", with(kExampleText, R"("size":15893512,)", ""), Error::MissingField, x86 + "size"},
      {"digest in capitals", with(kExampleText, kDigestX86, std::string(64, 'A')), Error::InvalidCharacter,
       x86 + "sha256"},
      {"digest short", with(kExampleText, kDigestX86, std::string(63, 'a')), Error::InvalidCharacter, x86 + "sha256"},
      {"target name with a slash", with(kExampleText, R"("x86_64-linux":)", R"("x86/64":)"), Error::InvalidCharacter,
       "targets"},
      {"no keys", with(kExampleText, "\"" + key_line + "\"", ""), Error::MissingField, "keys"},
      {"an empty key", with(kExampleText, key_line, ""), Error::InvalidCharacter, "keys"},
      {"four keys",
       with(kExampleText, key_line, key_line + "\",\"" + other_key + "\",\"" + other_key + "\",\"" + other_key),
       Error::ValueTooLong, "keys"},
      {"a key twice", with(kExampleText, key_line, key_line + "\",\"" + key_line), Error::DuplicateField, "keys"},
      {"a key and a line feed", with(kExampleText, key_line, key_line + "\\n"), Error::InvalidCharacter, "keys"},
      {"not a key", with(kExampleText, key_line, "RWQ="), Error::InvalidCharacter, "keys"},
      {"nested deeper than a manifest goes", with(kExampleText, R"("app")", R"("x":{"y":{"z":{}}},"app")"),
       Error::UnexpectedToken, ""},
      {"over 64 KiB",
       with(kExampleText, R"("app")", R"("padding":")" + std::string(kMaxManifestSize, ' ') + R"(","app")"),
       Error::StreamTooLong, ""},
  };
  for (const auto& c : cases) testutil::expect_read_error(read_manifest(c.text), c);
}

TEST(Manifest, MembersItDoesNotKnowArePassedOver) {
  // One unknown member stands at the top level and one inside a target. The list with an object in
  // it reaches three levels, which the reader still takes; a fourth is what the nesting case above
  // refuses.
  const std::string text = with(with(kExampleText, R"("app")", R"("notes":[1,{"a":null},true],"app")"),
                                R"("size":15022204)", R"("size":15022204,"mirror":"elsewhere")");
  auto read = read_manifest(text);
  ASSERT_TRUE(read) << error_name(read.error().error) << " " << read.error().member;
  // The unknown members are gone after reading, so writing a manifest again need not give back the
  // bytes it was read from. A signature made over the first text would not fit the second.
  EXPECT_EQ(manifest_text(*read), kExampleText);
}

TEST(ManifestTrustedComment, CarriesAppVersionChannelAndSequence) {
  const Manifest manifest = example();
  // The fields are pairs of name and value, joined by a colon and separated by tabs. The writer
  // gives them in this one order; the comparison below takes them in another order too, and agrees
  // when the timestamp and the file name are absent.
  const std::string comment = manifest_trusted_comment(manifest);
  EXPECT_EQ(
      comment,
      "timestamp:1767225600\tfile:manifest.json\tapp:quarn_cli\tversion:0.2.0\tchannel:stable\tsequence:1767225600");
  // The answer is the name of one field: minisign's default comment lacks all four and is answered
  // with app. Values are compared whole and as text, so a space after 0.2.0 disagrees, and so does
  // 01767225600 although it is the same number. A field given twice disagrees even when both
  // values are right, and a longer name that merely begins with app does not count as app.
  struct Case {
    const char* name;
    std::string comment;
    std::string_view disagrees; // empty: agrees
  } cases[] = {
      {"as written", comment, ""},
      {"the four alone, in another order", "sequence:1767225600\tchannel:stable\tversion:0.2.0\tapp:quarn_cli", ""},
      {"minisign's default", "timestamp:1767225600\tfile:manifest.json\thashed", "app"},
      {"another app", with(comment, "app:quarn_cli", "app:quarn"), "app"},
      {"an app given twice", comment + "\tapp:quarn_cli", "app"},
      {"an older version", with(comment, "version:0.2.0", "version:0.1.0"), "version"},
      {"a version with more after it", with(comment, "version:0.2.0", "version:0.2.0 "), "version"},
      {"another channel", with(comment, "channel:stable", "channel:beta"), "channel"},
      {"another sequence", with(comment, "sequence:1767225600", "sequence:1767225599"), "sequence"},
      {"the sequence with a leading zero", with(comment, "sequence:1767225600", "sequence:01767225600"), "sequence"},
      {"no sequence", with(comment, "\tsequence:1767225600", ""), "sequence"},
      {"a field named like app", with(comment, "app:quarn_cli", "application:quarn_cli"), "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_disagreement(c.comment, manifest), c.disagrees) << c.name;
}

// A manifest and its signature as publish writes them, signed by KEY with COMMENT.
struct Signed {
  // The very bytes that were signed. A row that alters them afterwards no longer fits its
  // signature.
  std::string manifest;
  std::string signature;
};
// Without COMMENT the trusted comment is the one that agrees with the manifest. A row passes
// another to break that tie alone, while the signature itself stays valid.
Signed signed_by(const minisign::SecretKey& key, const Manifest& manifest, std::optional<std::string> comment = {}) {
  const std::string text = manifest_text(manifest);
  auto signature = minisign::sign(key, text, comment.value_or(manifest_trusted_comment(manifest)), "a test");
  // Thrown, because this function returns a value and gtest's fatal assertions work only in
  // functions returning void.
  if (!signature) throw std::runtime_error("signing failed");
  return {text, minisign::signature_file_text(*signature)};
}

// The rows fix the order of size, signature, manifest and trusted comment. The oversized text
// comes with a signature over other bytes and is still refused as TooLarge; the text {} is
// properly signed and gets as far as Manifest; a wrong version in the comment shows only when
// everything before it has passed.
TEST(SignedManifest, IsCheckedSignatureFirstThenManifestThenComment) {
  using Step = ManifestRefusal::Step;
  const auto key = fresh_key(), other = fresh_key();
  // Only the first key is listed, so a signature by the other one names a key that is not found
  // here.
  const std::vector<minisign::PublicKey> embedded{key.public_key()};
  const Manifest manifest = example(embedded);
  struct Case {
    const char* name;
    Signed files;
    std::optional<Step> step; // nullopt: accepted
    // Compared only when the step is Signature; the rows for other steps leave the default, which
    // says nothing about them.
    minisign::Problem problem = minisign::Problem::Malformed;
  } cases[] = {
      {"as published", signed_by(key, manifest), std::nullopt},
      {"the manifest changed after signing",
       {with(signed_by(key, manifest).manifest, "0.2.0", "0.2.1"), signed_by(key, manifest).signature},
       Step::Signature,
       minisign::Problem::BadSignature},
      {"signed by a key not embedded", signed_by(other, manifest), Step::Signature, minisign::Problem::UnknownKey},
      {"no signature", {manifest_text(manifest), ""}, Step::Signature, minisign::Problem::Malformed},
      {"the signature of another manifest",
       {manifest_text(manifest), signed_by(key,
                                           [&] {
                                             // A copy with the next sequence number yields a
                                             // genuine signature by the right key over other
                                             // bytes, hence BadSignature and not UnknownKey.
                                             auto m = manifest;
                                             m.sequence += 1;
                                             return m;
                                           }())
                                     .signature},
       Step::Signature,
       minisign::Problem::BadSignature},
      {"signed bytes that are not a manifest",
       {"{}", minisign::signature_file_text(*minisign::sign(key, "{}", "app:x", "u"))},
       Step::Manifest},
      {"a trusted comment of another version",
       signed_by(key, manifest, with(manifest_trusted_comment(manifest), "0.2.0", "0.1.9")), Step::TrustedComment},
      {"over 64 KiB", {std::string(kMaxManifestSize + 1, ' '), signed_by(key, manifest).signature}, Step::TooLarge},
  };
  for (const auto& c : cases) {
    auto opened = open_signed_manifest(c.files.manifest, c.files.signature, embedded);
    if (!c.step) {
      ASSERT_TRUE(opened) << c.name;
      // An accepted manifest also tells which of the embedded keys signed it.
      EXPECT_EQ(opened->signer, key.public_key());
      EXPECT_EQ(manifest_text(opened->manifest), manifest_text(manifest));
      // The checks below read the error, which an accepted result does not have.
      continue;
    }
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().step, *c.step) << c.name;
    if (*c.step == Step::Signature) {
      EXPECT_EQ(opened.error().signature_problem, c.problem) << c.name;
    }
  }
  // The two parts come from separate calls and still belong together, since manifest_text gives
  // the same bytes each time and the key is the same.
  auto refused =
      open_signed_manifest(signed_by(other, manifest).manifest, signed_by(other, manifest).signature, embedded);
  EXPECT_EQ(refused.error().key_id, other.id); // the key a refusal can name
  auto comment = open_signed_manifest(
      signed_by(key, manifest, with(manifest_trusted_comment(manifest), "0.2.0", "0.1.9")).manifest,
      signed_by(key, manifest, with(manifest_trusted_comment(manifest), "0.2.0", "0.1.9")).signature, embedded);
  // At this step the refusal names the field that disagrees: the comment says 0.1.9 where the
  // manifest says 0.2.0.
  EXPECT_EQ(comment.error().member, "version");
}

// What a publisher signs with minisign itself, given the trusted comment, a launcher takes.
TEST(SignedManifest, AcceptsWhatMinisignSigns) {
  SKIP_WITHOUT_MINISIGN();
  testutil::ScratchDir dir;
  // With -W the key has no password, so the signing below does not stop to ask for one.
  ASSERT_EQ(testutil::minisign({"-G", "-W", "-p", dir / "key.pub", "-s", dir / "key.key"}).exit_status, 0);
  const auto key = *minisign::read_public_key(testutil::read_file(dir / "key.pub"));
  const Manifest manifest = example({key});
  testutil::write_file(dir / "manifest.json", manifest_text(manifest));
  // minisign puts the signature beside the file, as manifest.json.minisig, which is the name read
  // back below.
  const auto signed_there = testutil::minisign(
      {"-S", "-s", dir / "key.key", "-m", dir / "manifest.json", "-t", manifest_trusted_comment(manifest)});
  ASSERT_EQ(signed_there.exit_status, 0) << signed_there.err;
  auto opened = open_signed_manifest(testutil::read_file(dir / "manifest.json"),
                                     testutil::read_file(dir / "manifest.json.minisig"), std::vector{key});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->manifest.version, "0.2.0");
  // minisign's default trusted comment does not say what it signs.
  ASSERT_EQ(testutil::minisign({"-S", "-s", dir / "key.key", "-m", dir / "manifest.json"}).exit_status, 0);
  // The second signing has replaced manifest.json.minisig. A refusal at TrustedComment means that
  // the signature and the manifest had already passed.
  auto plain = open_signed_manifest(testutil::read_file(dir / "manifest.json"),
                                    testutil::read_file(dir / "manifest.json.minisig"), std::vector{key});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().step, ManifestRefusal::Step::TrustedComment);
}

TEST(ManifestKeys, ANewFileMayOnlyEmbedKeysTheRunningOneHasOrTheManifestAnnounces) {
  // Each embedded key has to be among the running ones or the announced ones. With a running and a
  // announced, embedding a and c fails because of c, although a is known; leaving out a key that
  // was running is allowed.
  const auto a = fresh_key().public_key(), b = fresh_key().public_key(), c = fresh_key().public_key();
  struct Case {
    const char* name;
    std::vector<minisign::PublicKey> running, announced, embedded;
    bool accepted;
  } cases[] = {
      {"the same key", {a}, {a}, {a}, true},
      {"a key added", {a}, {a, b}, {a, b}, true},
      {"rotated to an announced key", {a}, {b}, {b}, true},
      {"a key dropped", {a, b}, {b}, {b}, true},
      {"a key nobody announced", {a}, {a}, {a, c}, false},
      {"announced elsewhere, not here", {a}, {b}, {c}, false},
  };
  // Inside the loop c is a row of the table and hides the key c above.
  for (const auto& c : cases) {
    Manifest manifest = example(c.announced);
    EXPECT_EQ(accepts_new_keys(c.running, manifest, c.embedded), c.accepted) << c.name;
  }
}

TEST(PublishedFiles, NamesOfTheDirectory) {
  EXPECT_EQ(published_launcher_name("quarn_cli", "aarch64-linux"), "quarn_cli-aarch64-linux");
  // A dot or a plus sign is accepted inside a name; the refusals below concern a dot at its start.
  for (const char* name : {"quarn_cli-x86_64-linux", "a", "v1.2+b"}) EXPECT_TRUE(is_published_file_name(name)) << name;
  // Refused are the empty name, a leading dot, a slash, a space, a percent sign and a length of
  // 256.
  for (const std::string& name : {std::string(), std::string(".."), std::string(".x"), std::string("a/b"),
                                  std::string("a b"), std::string("%2e"), std::string(256, 'a')})
    EXPECT_FALSE(is_published_file_name(name)) << name;
}

} // namespace
} // namespace mendro
