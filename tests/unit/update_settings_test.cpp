// The update settings a launcher carries: their one written form, their strict reader, and the
// URLs and channel names they take.
#include "format/update_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unit/update_support.hpp"

namespace mendro {
namespace {

using testutil::with;

// Checks the update settings both ways against one text, kText: the writer must produce it byte
// for byte, and the reader must give the same values back. Most refusals are that text changed in
// one place by with(), which throws when the part to replace is missing, so a change to kText
// cannot quietly turn a case into a test of nothing. URLs and channel names are then checked
// directly, including their greatest lengths.
const std::string kKeyLine = "RWSCM/stXFMWThe32DT9uvsyY/MS7E2q2l6EpHr1DE+HW83LMjKJJ6G6";
// Built from kKeyLine when the program starts, so it must stay below it in this file.
const std::string kText = R"({"url":"https://example.com/quarn","channel":"stable","keys":[")" + kKeyLine + R"("]})";

TEST(UpdateSettings, AreWrittenCompactlyAndReadBack) {
  const UpdateSettings settings{.url = "https://example.com/quarn",
                                .channel = std::string(kDefaultChannel),
                                .keys = {*minisign::read_public_key(kKeyLine)}};
  // Comparing the whole text pins the order of the members and the absence of spaces.
  EXPECT_EQ(update_settings_text(settings), kText);
  auto read = read_update_settings(kText);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, settings.url);
  EXPECT_EQ(read->channel, "stable");
  EXPECT_EQ(read->keys, settings.keys);
  // What a later packer adds is passed over.
  EXPECT_TRUE(read_update_settings(with(kText, R"("url")", R"("notice":true,"url")")));
}

TEST(UpdateSettings, AreReadStrictly) {
  // Fresh keys differ from each other and from kKeyLine, so the row with four keys fails on their
  // number and not as a duplicate.
  const std::string other = minisign::public_key_line(testutil::fresh_key().public_key());
  const std::string another = minisign::public_key_line(testutil::fresh_key().public_key());
  const std::string third = minisign::public_key_line(testutil::fresh_key().public_key());
  // The member is empty where the fault is put on the text as a whole, as with a repeated url,
  // while a repeated key names "keys". An empty key list counts as a missing field. The doubled
  // backslash leaves a JSON escape in the text, so the JSON stays valid and the key itself is
  // refused. The oversized row pads an unknown member, which would otherwise be passed over.
  const testutil::ReadCase cases[] = {
      {"empty", "", Error::UnexpectedEndOfInput, ""},
      {"a string", R"("https://example.com")", Error::UnexpectedToken, ""},
      {"no url", with(kText, R"("url":"https://example.com/quarn",)", ""), Error::MissingField, "url"},
      {"an ftp url", with(kText, "https://", "ftp://"), Error::InvalidCharacter, "url"},
      {"no channel", with(kText, R"("channel":"stable",)", ""), Error::MissingField, "channel"},
      {"an empty channel", with(kText, R"("stable")", R"("")"), Error::InvalidCharacter, "channel"},
      {"keys a string", with(kText, "[\"" + kKeyLine + "\"]", "\"" + kKeyLine + "\""), Error::UnexpectedToken, "keys"},
      {"no key", with(kText, "\"" + kKeyLine + "\"", ""), Error::MissingField, "keys"},
      {"four keys", with(kText, kKeyLine, kKeyLine + "\",\"" + other + "\",\"" + another + "\",\"" + third),
       Error::ValueTooLong, "keys"},
      {"a key twice", with(kText, kKeyLine, kKeyLine + "\",\"" + kKeyLine), Error::DuplicateField, "keys"},
      {"a .pub file's two lines", with(kText, kKeyLine, "untrusted comment: k\\n" + kKeyLine), Error::InvalidCharacter,
       "keys"},
      {"url twice", with(kText, R"("channel")", R"("url":"https://x","channel")"), Error::DuplicateField, ""},
      {"over the size any settings have", with(kText, R"("url")", R"("x":")" + std::string(4096, ' ') + R"(","url")"),
       Error::StreamTooLong, ""},
  };
  // A failed assertion inside expect_read_error leaves only that helper, so the remaining rows
  // still run.
  for (const auto& c : cases) testutil::expect_read_error(read_update_settings(c.text), c);
  // Three keys are the most accepted, the other side of the four refused above.
  EXPECT_TRUE(read_update_settings(with(kText, kKeyLine, kKeyLine + "\",\"" + other + "\",\"" + another)));
}

TEST(UpdateSettings, UrlsNameADirectoryOverHttpsHttpOrAFile) {
  struct Case {
    const char* url;
    // Empty where the URL must be refused. The rule is narrower than parse_url's: an upper-case
    // scheme, a query or a trailing slash is not taken.
    std::optional<UrlScheme> scheme;
  } cases[] = {
      {"https://example.com/quarn", UrlScheme::Https},
      {"https://example.com", UrlScheme::Https},
      {"https://127.0.0.1:8443/a/b", UrlScheme::Https},
      {"http://mirror.example/x", UrlScheme::Http},
      {"file:///srv/dist", UrlScheme::File},
      {"https://example.com/quarn/", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"HTTPS://example.com", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"file://host/path", std::nullopt},
      {"file:///", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"https://example.com/?channel=x", std::nullopt},
      {"https://example.com/#x", std::nullopt},
      {"https://example.com/\"x\"", std::nullopt},
      {"example.com/quarn", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update_url_scheme(c.url), c.scheme) << c.url;
  // The prefix alone has 20 characters, so this URL is 20 over the limit and has no other fault.
  EXPECT_EQ(update_url_scheme("https://example.com/" + std::string(kMaxUpdateUrl, 'a')), std::nullopt);
  // The joining slash is put in here, which fits a base that may not end in one.
  EXPECT_EQ(published_file_url("https://example.com/quarn", "manifest.json"),
            "https://example.com/quarn/manifest.json");
}

TEST(UpdateSettings, ChannelNames) {
  // A dot or hyphen may stand inside a name but, as the refused names below show, not at its
  // start. The run of c's has exactly the greatest length; one more is refused.
  for (const std::string& name : {std::string("stable"), std::string("beta"), std::string("1.x"),
                                  std::string("Nightly_2-b"), std::string(kMaxChannelName, 'c')})
    EXPECT_TRUE(is_channel_name(name)) << name;
  for (const std::string& name :
       {std::string(), std::string("-beta"), std::string(".x"), std::string("a b"), std::string("a\tb"),
        std::string("a:b"), std::string("ü"), std::string(kMaxChannelName + 1, 'c')})
    EXPECT_FALSE(is_channel_name(name)) << name;
}

} // namespace
} // namespace mendro
