// Keys and signatures in minisign's formats: against Debian's minisign both ways, and what damage
// to each part of a signature, a key or a file gives.
#include "format/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/files.hpp"
#include "unit/update_support.hpp"

namespace mendro {
namespace {

using minisign::Problem;
using testutil::fresh_key;
using testutil::minisign;
using testutil::read_file;
using testutil::ScratchDir;
using testutil::write_file;

// Ends in a line feed, which is signed like the other bytes; the file written for minisign has to
// hold exactly these bytes.
constexpr std::string_view kMessage = "the bytes that were signed\n";

TEST(MinisignInterop, WhatMendroSignsVerifiesWithMinisign) {
  SKIP_WITHOUT_MINISIGN();
  ScratchDir dir;
  const auto key = fresh_key();
  // The tab inside the trusted comment has to survive both the signature file and minisign's
  // output, where it is looked for below.
  auto signature = minisign::sign(key, kMessage, "app:quarn_cli\tversion:0.2.0", "signed by mendro");
  ASSERT_TRUE(signature);
  // minisign looks for the signature of a file under the same name with .minisig added, so these
  // two names belong together.
  write_file(dir.path() / "message", kMessage);
  write_file(dir.path() / "message.minisig", minisign::signature_file_text(*signature));
  write_file(dir.path() / "key.pub", minisign::public_key_file(key.public_key()));

  // As a .pub file, as its base64 line, and with prehashing required.
  for (const std::vector<std::string>& how : {std::vector<std::string>{"-p", dir / "key.pub"},
                                              {"-P", minisign::public_key_line(key.public_key())},
                                              {"-H", "-p", dir / "key.pub"}}) {
    // The arguments common to the three ways come first, then those that name the key. -H makes
    // minisign refuse a signature that was not prehashed, so the third way shows that sign()
    // prehashes.
    std::vector<std::string> args{"-V", "-m", dir / "message"};
    args.insert(args.end(), how.begin(), how.end());
    const auto verified = minisign(args);
    EXPECT_EQ(verified.exit_status, 0) << how[0] << ": " << verified.err;
    EXPECT_NE(verified.out.find("Trusted comment: app:quarn_cli\tversion:0.2.0\n"), std::string::npos) << verified.out;
  }
  // minisign names the key by the id that key_id_text gives.
  EXPECT_EQ(read_file(dir.path() / "key.pub").substr(0, read_file(dir.path() / "key.pub").find('\n')),
            "untrusted comment: minisign public key " + minisign::key_id_text(key.id));

  // One more byte, with signature and key unchanged. The refusal shows that the successes above
  // depended on the message.
  write_file(dir.path() / "message", std::string(kMessage) + "!");
  EXPECT_NE(minisign({"-V", "-m", dir / "message", "-p", dir / "key.pub"}).exit_status, 0);
}

TEST(MinisignInterop, WhatMinisignSignsVerifiesHere) {
  SKIP_WITHOUT_MINISIGN();
  ScratchDir dir;
  // With -W the secret key is stored without a password, which lets the signing below run
  // unattended and the key be read here later.
  const auto made = minisign({"-G", "-W", "-p", dir / "key.pub", "-s", dir / "key.key"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  write_file(dir.path() / "message", kMessage);
  ASSERT_EQ(minisign({"-S", "-s", dir / "key.key", "-m", dir / "message", "-t", "one\ttwo"}).exit_status, 0);
  // -l asks for the older kind of signature, over the message itself and not over its hash; -x
  // gives it a name of its own, so that it does not overwrite message.minisig.
  ASSERT_EQ(
      minisign({"-S", "-l", "-s", dir / "key.key", "-m", dir / "message", "-x", dir / "legacy.minisig"}).exit_status,
      0);

  const std::string pub_text = read_file(dir.path() / "key.pub");
  auto key = minisign::read_public_key(pub_text);
  ASSERT_TRUE(key);
  EXPECT_EQ(pub_text.substr(0, pub_text.find('\n')),
            "untrusted comment: minisign public key " + minisign::key_id_text(key->id));
  // verify takes both kinds and has to treat the message differently for each, guided by the
  // prehashed flag that the reader sets from the algorithm in the file.
  for (const char* file : {"message.minisig", "legacy.minisig"}) {
    auto signature = minisign::read_signature_file(read_file(dir.path() / file));
    ASSERT_TRUE(signature) << file;
    EXPECT_EQ(signature->prehashed, std::string(file) == "message.minisig");
    // verify takes a range of keys; a pointer and the count 1 present the single key as one.
    auto signer = minisign::verify(*signature, kMessage, {&*key, 1});
    ASSERT_TRUE(signer) << file;
    // The first star opens the result, the second follows it to the key that fitted.
    EXPECT_EQ(**signer, *key);
  }
  EXPECT_EQ(minisign::read_signature_file(read_file(dir.path() / "message.minisig"))->trusted_comment, "one\ttwo");

  // Its unencrypted secret key signs here what it verifies there.
  auto secret = minisign::read_secret_key(read_file(dir.path() / "key.key"), std::nullopt);
  ASSERT_TRUE(secret);
  // The secret key file also yields the public key, which has to equal the one read from the .pub
  // file.
  EXPECT_EQ(secret->public_key(), *key);
  auto ours = minisign::sign(*secret, kMessage, "ours", "ours");
  // Overwrites the signature that minisign made, so the check below can only be about ours.
  write_file(dir.path() / "message.minisig", minisign::signature_file_text(*ours));
  EXPECT_EQ(minisign({"-V", "-m", dir / "message", "-p", dir / "key.pub"}).exit_status, 0);
}

// scrypt at minisign's limits takes 1 GiB and about a second each time: four times here.
TEST(MinisignInterop, EncryptedSecretKeysOpenBothWays) {
  SKIP_WITHOUT_MINISIGN();
  ScratchDir dir;
  const std::string password = "correct horse";
  // minisign asks for a new password twice, so it is given on two lines; signing further down asks
  // once.
  const auto made =
      minisign({"-G", "-p", dir / "theirs.pub", "-s", dir / "theirs.key"}, password + "\n" + password + "\n");
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string theirs = read_file(dir.path() / "theirs.key");
  EXPECT_EQ(minisign::secret_key_is_encrypted(theirs), true);
  // Without a password the reader answers NeedsPassword, which lets a caller ask for one and try
  // again.
  EXPECT_EQ(minisign::read_secret_key(theirs, std::nullopt).error(), Problem::NeedsPassword);
  // The wrong password begins with the right one, so the whole of it has to count.
  EXPECT_EQ(minisign::read_secret_key(theirs, "correct horse battery").error(), Problem::WrongPassword);
  auto opened = minisign::read_secret_key(theirs, password);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->public_key(), *minisign::read_public_key(read_file(dir.path() / "theirs.pub")));

  // Ours, encrypted, opened by minisign to sign.
  const auto key = fresh_key();
  minisign::Encryption encryption{.password = password};
  // The salt has to be filled before secret_key_file uses it to derive the key that encrypts.
  ASSERT_TRUE(fill_random_bytes(encryption.salt));
  auto file = minisign::secret_key_file(key, &encryption);
  ASSERT_TRUE(file);
  write_file(dir.path() / "ours.key", *file);
  EXPECT_EQ(minisign::secret_key_is_encrypted(*file), true);
  write_file(dir.path() / "message", kMessage);
  const auto signed_there = minisign({"-S", "-s", dir / "ours.key", "-m", dir / "message"}, password + "\n");
  ASSERT_EQ(signed_there.exit_status, 0) << signed_there.err;
  auto signature = minisign::read_signature_file(read_file(dir.path() / "message.minisig"));
  ASSERT_TRUE(signature);
  // A named copy, because verify is given its address and a temporary has none to take.
  const auto public_key = key.public_key();
  EXPECT_TRUE(minisign::verify(*signature, kMessage, {&public_key, 1}));
}

TEST(MinisignSignature, EachTamperingIsCaughtByItsCheck) {
  const auto key = fresh_key(), other = fresh_key();
  const auto key_public = key.public_key(), other_public = other.public_key();
  struct Case {
    const char* name;
    // Gets the signature, the message and the list of keys by reference and may change one or more
    // of them before they are checked.
    std::function<void(minisign::SignatureFile&, std::string&, std::vector<minisign::PublicKey>&)> tamper;
    std::optional<Problem> problem; // nullopt: verifies
  } cases[] = {
      {"nothing", [](auto&, auto&, auto&) {}, std::nullopt},
      {"among other keys", [&](auto&, auto&, auto& keys) { keys.insert(keys.begin(), other_public); }, std::nullopt},
      {"message changed", [](auto&, std::string& message, auto&) { message.back() ^= 1; }, Problem::BadSignature},
      {"signature changed", [](minisign::SignatureFile& s, auto&, auto&) { s.signature[5] ^= 1; },
       Problem::BadSignature},
      {"read as legacy", [](minisign::SignatureFile& s, auto&, auto&) { s.prehashed = false; }, Problem::BadSignature},
      {"trusted comment changed", [](minisign::SignatureFile& s, auto&, auto&) { s.trusted_comment += "x"; },
       Problem::BadTrustedComment},
      {"global signature changed", [](minisign::SignatureFile& s, auto&, auto&) { s.global_signature[0] ^= 1; },
       Problem::BadTrustedComment},
      {"another key only", [&](auto&, auto&, auto& keys) { keys = {other_public}; }, Problem::UnknownKey},
      {"names another key that is given",
       [&](minisign::SignatureFile& s, auto&, auto& keys) {
         // The signature now names a key that did not make it, while the real signer is in the
         // list as well. The named key is the one that counts, so this is BadSignature and not a
         // success by way of the other key.
         keys.push_back(other_public);
         s.key_id = other.id;
       },
       Problem::BadSignature},
  };
  for (const auto& c : cases) {
    // Signed anew for each row, because the row changes it in place.
    auto signature = minisign::sign(key, kMessage, "trusted", "untrusted");
    ASSERT_TRUE(signature);
    std::string message(kMessage);
    std::vector<minisign::PublicKey> keys{key_public};
    c.tamper(*signature, message, keys);
    // Through its text, as a launcher reads it.
    auto read = minisign::read_signature_file(minisign::signature_file_text(*signature));
    // Each change leaves the file well formed, so the damage has to be caught by verify and not by
    // the reader. A changed signature is reported as BadSignature, a changed trusted comment or
    // global signature as BadTrustedComment.
    ASSERT_TRUE(read) << c.name;
    auto signer = minisign::verify(*read, message, keys);
    if (c.problem) {
      EXPECT_EQ(signer.error(), *c.problem) << c.name;
    } else {
      ASSERT_TRUE(signer) << c.name;
      EXPECT_EQ(**signer, key_public) << c.name;
    }
  }
}

TEST(MinisignSignature, CommentsThatMinisignCouldNotCarryAreRefused) {
  const auto key = fresh_key();
  // Both comments at exactly their greatest length are still accepted; one character more in
  // either is Malformed.
  EXPECT_TRUE(minisign::sign(key, kMessage, std::string(minisign::kMaxTrustedComment, 'x'),
                             std::string(minisign::kMaxUntrustedComment, 'x')));
  EXPECT_EQ(minisign::sign(key, kMessage, std::string(minisign::kMaxTrustedComment + 1, 'x'), "u").error(),
            Problem::Malformed);
  EXPECT_EQ(minisign::sign(key, kMessage, "t", std::string(minisign::kMaxUntrustedComment + 1, 'x')).error(),
            Problem::Malformed);
  // A line break inside a comment would split one of the file's four lines. The text with a NUL is
  // given its length, 3 + 1 + 4 = 8, since it would otherwise end at the NUL.
  for (const std::string& line :
       {std::string("two\nlines"), std::string("carriage\rreturn"), std::string("nul\0byte", 8)}) {
    EXPECT_EQ(minisign::sign(key, kMessage, line, "u").error(), Problem::Malformed) << line;
    EXPECT_EQ(minisign::sign(key, kMessage, "t", line).error(), Problem::Malformed) << line;
  }
}

TEST(MinisignSignatureFile, ReadsFourWellFormedLinesOnly) {
  const auto key = fresh_key();
  const std::string good = minisign::signature_file_text(*minisign::sign(key, kMessage, "trusted", "untrusted"));
  const auto lines = testutil::lines(good);
  ASSERT_EQ(lines.size(), 4u);
  // Puts END after each line, the last one included, so a row can change a single line or all the
  // line ends.
  const auto joined = [](std::vector<std::string> parts, const std::string& end) {
    std::string text;
    for (const auto& part : parts) text += part + end;
    return text;
  };
  std::string other_algorithm = lines[1];
  // Two base64 characters carry 12 bits: the first byte and half of the second. The length stays
  // the same, so only the algorithm is wrong and the answer is UnsupportedAlgorithm and not
  // Malformed.
  other_algorithm.replace(0, 2, "Rk"); // base64 of "F..." instead of "E..."
  // The damaged rows differ in kind. Dropping one character leaves a length that base64 does not
  // have; dropping four leaves good base64 that is 3 bytes short; a public key line is good base64
  // of another length. The NUL row gives its length, 17 for the prefix and 3 for the rest, or the
  // text would stop at the NUL. The oversized row pads the untrusted comment with spaces.
  struct Case {
    const char* name;
    std::string text;
    std::optional<Problem> problem;
  } cases[] = {
      {"as written", good, std::nullopt},
      {"CR LF line ends", joined(lines, "\r\n"), std::nullopt},
      {"no final line feed", good.substr(0, good.size() - 1), std::nullopt},
      {"empty", "", Problem::Malformed},
      {"three lines", joined({lines[0], lines[1], lines[2]}, "\n"), Problem::Malformed},
      {"a fifth line", good + "more\n", Problem::Malformed},
      {"an empty fifth line", good + "\n", Problem::Malformed},
      {"no untrusted prefix", joined({"comment", lines[1], lines[2], lines[3]}, "\n"), Problem::Malformed},
      {"no trusted prefix", joined({lines[0], lines[1], "trusted", lines[3]}, "\n"), Problem::Malformed},
      {"signature not base64", joined({lines[0], lines[1].substr(1), lines[2], lines[3]}, "\n"), Problem::Malformed},
      {"global signature cut", joined({lines[0], lines[1], lines[2], lines[3].substr(4)}, "\n"), Problem::Malformed},
      {"signature of a public key's length",
       joined({lines[0], minisign::public_key_line(key.public_key()), lines[2], lines[3]}, "\n"), Problem::Malformed},
      {"NUL in the trusted comment",
       joined({lines[0], lines[1], std::string("trusted comment: a\0b", 20), lines[3]}, "\n"), Problem::Malformed},
      {"another algorithm", joined({lines[0], other_algorithm, lines[2], lines[3]}, "\n"),
       Problem::UnsupportedAlgorithm},
      {"over the size any signature has",
       joined({lines[0] + std::string(minisign::kMaxSignatureFileSize, ' '), lines[1], lines[2], lines[3]}, "\n"),
       Problem::Malformed},
  };
  for (const auto& c : cases) {
    auto read = minisign::read_signature_file(c.text);
    if (c.problem) {
      EXPECT_EQ(read.error(), *c.problem) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name;
      // The comments come back without their prefixes and, in the CR LF row, without the carriage
      // return.
      EXPECT_EQ(read->trusted_comment, "trusted") << c.name;
      EXPECT_EQ(read->untrusted_comment, "untrusted") << c.name;
      EXPECT_EQ(read->key_id, key.id) << c.name;
    }
  }
}

TEST(MinisignKeys, PublicKeyFromAFileOrItsLine) {
  const auto key = fresh_key();
  const auto pub = key.public_key();
  const std::string line = minisign::public_key_line(pub);
  const std::string file = minisign::public_key_file(pub);
  std::string other_algorithm = line;
  // The same exchange of the first byte as for signatures: the length stays right and only the
  // algorithm is unknown.
  other_algorithm.replace(0, 2, "Rk");
  // A key is taken as a bare line or as a comment line followed by it, with or without a final
  // line feed. A space in front of the line is not trimmed but refused.
  struct Case {
    const char* name;
    std::string text;
    std::optional<Problem> problem;
  } cases[] = {
      {".pub file", file, std::nullopt},
      {".pub file with CR LF", "untrusted comment: x\r\n" + line + "\r\n", std::nullopt},
      {"its line", line, std::nullopt},
      {"its line and a line feed", line + "\n", std::nullopt},
      {"a third line", file + "more\n", Problem::Malformed},
      {"empty", "", Problem::Malformed},
      {"cut short", line.substr(0, line.size() - 4), Problem::Malformed},
      {"spaces around it", " " + line, Problem::Malformed},
      {"a secret key file", *minisign::secret_key_file(key, nullptr), Problem::Malformed},
      {"another algorithm", other_algorithm, Problem::UnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    auto read = minisign::read_public_key(c.text);
    if (c.problem) {
      EXPECT_EQ(read.error(), *c.problem) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, pub) << c.name;
    }
  }
}

TEST(MinisignKeys, KeyIdIsTheLittleEndianNumberInHexadecimal) {
  // The eight bytes are printed from the last to the first, so 82 33 ... 4e gives 4E...3382. As
  // with any number, leading zeros are dropped, and zero itself is a single 0.
  EXPECT_EQ(minisign::key_id_text({0x82, 0x33, 0xfb, 0x2d, 0x5c, 0x53, 0x16, 0x4e}), "4E16535C2DFB3382");
  EXPECT_EQ(minisign::key_id_text({0x0a, 0, 0, 0, 0, 0, 0, 0}), "A");
  EXPECT_EQ(minisign::key_id_text({}), "0");
}

// The base64 line of a secret key file, decoded, changed and encoded again.
std::string changed_secret_key(const std::string& file, std::size_t at, unsigned char flip,
                               bool zero_checksum = false) {
  const auto newline = file.find('\n');
  // Takes what lies between the first line feed and the last, so the file has to be two lines with
  // a line feed at its end.
  const std::string line = file.substr(newline + 1, file.size() - newline - 2);
  crypto::Bytes<158> bytes{};
  EXPECT_TRUE(crypto::from_base64(line, bytes));
  bytes[at] ^= flip;
  if (zero_checksum) std::fill(bytes.end() - 32, bytes.end(), 0);
  return file.substr(0, newline + 1) + crypto::to_base64(bytes) + "\n";
}

TEST(MinisignKeys, SecretKeyInTheClearIsCheckedWhole) {
  const auto key = fresh_key();
  const std::string file = *minisign::secret_key_file(key, nullptr);
  EXPECT_EQ(minisign::secret_key_is_encrypted(file), false);
  // A password given for a key that is not encrypted is ignored and does not make the reading
  // fail.
  auto read = minisign::read_secret_key(file, "a password is not needed");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, key.id);
  EXPECT_EQ(read->public_key(), key.public_key());

  // Places in the decoded key: the seed takes 32 bytes from 62, the public half 32 from 94, and
  // the checksum the last 32 from 126, which makes 158. The two algorithm fields stand near the
  // front.
  constexpr std::size_t kSeed = 62, kPublicHalf = 62 + 32, kDerivation = 2, kChecksumAlgorithm = 4;
  // A changed seed: the checksum says so; without a checksum (minisign -W writes none), the public
  // half does.
  EXPECT_EQ(minisign::read_secret_key(changed_secret_key(file, kSeed, 1), std::nullopt).error(), Problem::DamagedKey);
  EXPECT_EQ(minisign::read_secret_key(changed_secret_key(file, kSeed, 1, true), std::nullopt).error(),
            Problem::DamagedKey);
  // With the checksum cleared, the seed and the public half are still compared with each other, so
  // a change in either one is found.
  EXPECT_EQ(minisign::read_secret_key(changed_secret_key(file, kPublicHalf, 1, true), std::nullopt).error(),
            Problem::DamagedKey);
  // The counterpart to the rows above: clearing the checksum alone is accepted, so their failures
  // come from the flipped byte.
  EXPECT_TRUE(minisign::read_secret_key(changed_secret_key(file, 0, 0, true), std::nullopt));
  EXPECT_EQ(minisign::read_secret_key(changed_secret_key(file, kDerivation, 1), std::nullopt).error(),
            Problem::UnsupportedAlgorithm);
  EXPECT_EQ(minisign::read_secret_key(changed_secret_key(file, kChecksumAlgorithm, 1), std::nullopt).error(),
            Problem::UnsupportedAlgorithm);
  // A public key file has the same two-line form but a shorter second line, so it is Malformed
  // before any field is judged.
  EXPECT_EQ(minisign::read_secret_key(minisign::public_key_file(key.public_key()), std::nullopt).error(),
            Problem::Malformed);
}

} // namespace
} // namespace mendro
