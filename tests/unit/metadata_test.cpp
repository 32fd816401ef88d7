/*
 * Feeds texts to parse_metadata and checks either the fields it gives or the one error it stops
 * with, for a JSON object that must hold six members, each once, and no others. parse_quietly
 * captures descriptor 2 around the call, so that a test can also see that the parser itself prints
 * nothing. To try a single member, with() joins it to kRest, which supplies five valid ones, so
 * that the member under test decides the outcome. The failure table also fixes which error wins
 * when a text is wrong in more than one way: the fault met first, reading from the left.
 */
#include "metadata/metadata.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "support/capture.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;

// The embedded text of the release packaged here, byte for byte.
constexpr std::string_view kExample =
    R"({"options":"[reboot_system_after_config: false, overwrite: false, quiet: false, strip_beams: true, mendro: [artifact_dir: \"mendro_out\", targets: [macos: [os: :darwin, cpu: :aarch64], linux: [os: :linux, cpu: :x86_64], windows: [os: :windows, cpu: :x86_64]]]]","erts_version":"16.1.2","app_name":"quarn_cli","app_version":"0.1.0","kel_build_arguments":["-Dtarget=x86_64-linux"],"kel_version":"0.15.2"})";

// The options of kExample once the JSON string is decoded. There the backslashes before the quotes
// belong to JSON and are removed by the parser; here they belong to C++ and are not part of the
// value.
constexpr std::string_view kDecodedOptions =
    "[reboot_system_after_config: false, overwrite: false, quiet: false, strip_beams: true, mendro: [artifact_dir: "
    "\"mendro_out\", targets: [macos: [os: :darwin, cpu: :aarch64], linux: [os: :linux, cpu: :x86_64], windows: [os: "
    ":windows, cpu: :x86_64]]]]";

// The other five members, valid, to complete an object around the member under test.
constexpr std::string_view kRest =
    R"("kel_version":"0.15.2","kel_build_arguments":[],"app_version":"0.1.0","options":"o","erts_version":"16.1.2")";

// FIRST goes right after the opening brace and a comma follows it, so it has to be one or more
// whole members and cannot be empty. If it holds a member that kRest has too, the one in kRest is
// the second and is where the duplicate is found.
std::string with(std::string_view first) { return "{" + std::string(first) + "," + std::string(kRest) + "}"; }

// Parses with descriptor 2 captured; gives the result and the bytes printed.
std::pair<Result<ReleaseMetadata>, std::string> parse_quietly(std::string_view text) {
  // Has to exist before the call, or output from the parser would go past it.
  CapturedFd err(2);
  auto result = parse_metadata(text);
  // Values in braces are evaluated from left to right: the result is moved out, then the capture
  // is finished. The caller's assertions therefore run with the capture already over.
  return {std::move(result), err.finish()};
}

TEST(Metadata, ExampleText) {
  auto [result, printed] = parse_quietly(kExample);
  ASSERT_TRUE(result) << error_name(result.error());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(result->app_name, "quarn_cli");
  EXPECT_EQ(result->kel_version, "0.15.2");
  // The array stays a list of separate texts and is not joined into one.
  EXPECT_EQ(result->kel_build_arguments, std::vector<std::string>{"-Dtarget=x86_64-linux"});
  EXPECT_EQ(result->app_version, "0.1.0");
  EXPECT_EQ(result->options, kDecodedOptions);
  EXPECT_EQ(result->erts_version, "16.1.2");
}

TEST(Metadata, AnyOrderAndWhitespace) {
  // White space of all four JSON kinds (space, tab, carriage return, line feed) stands before and
  // after the object and around its colons, commas and brackets. The members come in an order that
  // differs from that of kExample.
  const std::string text =
      " \t\r\n{\n  \"kel_build_arguments\" : [ \"a\" ,\t\"b\\\"c\" , \"\" ] ,\r\n"
      "  \"erts_version\":\"16.1.2\",\"kel_version\"\t:\t\"0.15.2\",\n"
      "  \"options\": \"\\u005b\\n\\t\\/\\\\\\u00e9\\ud83d\\ude00\",\"app_version\":\"1.2.3-rc.1\",\n"
      "  \"app_name\" :\"x\"\n}\n \t\r ";
  auto [result, printed] = parse_quietly(text);
  ASSERT_TRUE(result) << error_name(result.error());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(result->app_name, "x");
  EXPECT_EQ(result->app_version, "1.2.3-rc.1");
  EXPECT_EQ(result->kel_build_arguments, (std::vector<std::string>{"a", "b\"c", ""}));
  // The escapes decoded to UTF-8: 005b is the opening bracket, 00e9 becomes the two bytes C3 A9,
  // and the pair d83d de00 joins to the single code point 1F600, which takes the four bytes F0 9F
  // 98 80. An escaped slash gives a plain slash.
  EXPECT_EQ(result->options, "[\n\t/\\\xC3\xA9\xF0\x9F\x98\x80");
}

// Compact texts of printable ASCII, as the packer writes them, take a shorter way than the rest:
// the same text with white space around it, or with an escape only the strict reader knows,
// must read the same.
TEST(Metadata, CompactTextReadsAsTheStrictReaderReadsIt) {
  for (std::string_view options : {R"(\"\\\/\b\f\n\r\t)", "", "[]", R"(a\u0041b)", "~ !#$%&'()*+,-.:;<=>?@[]^_`{|}"}) {
    SCOPED_TRACE(options);
    // Each value is placed twice, as an element of the array and as the options, because both
    // places have to decode it alike.
    const std::string compact =
        R"({"app_name":"quarn_cli","kel_version":"0.15.2","kel_build_arguments":["-m64","",")" +
        std::string(options) + R"("],"app_version":"0.1.0","options":")" + std::string(options) +
        R"(","erts_version":"16.1.2"})";
    auto plain = parse_metadata(compact);
    // The one leading space is all that differs, and it is enough to send the text to the strict
    // reader.
    auto strict = parse_metadata(" " + compact);
    ASSERT_TRUE(plain && strict);
    EXPECT_EQ(plain->options, strict->options);
    EXPECT_EQ(plain->kel_build_arguments, strict->kel_build_arguments);
    EXPECT_EQ(plain->app_name, strict->app_name);
  }
  // Compares with bytes written out by hand; the loop above shows only that both ways agree, which
  // they would also do if they shared a mistake.
  EXPECT_EQ(parse_metadata(R"({"app_name":"a","kel_version":"b","kel_build_arguments":[],"app_version":"c",)"
                           R"("options":"\"\\\/\b\f\n\r\t","erts_version":"d"})")
                ->options,
            "\"\\/\b\f\n\r\t");
}

TEST(Metadata, EmptyArrayGivesEmptyList) {
  // The empty array comes from kRest. It counts as a present member, so the result is an empty
  // list and not MissingField.
  auto [result, printed] = parse_quietly(with(R"("app_name":"quarn_cli")"));
  ASSERT_TRUE(result) << error_name(result.error());
  EXPECT_TRUE(result->kel_build_arguments.empty());
}

TEST(Metadata, EscapedKeyMatchesItsField) {
  // The escape 005f is an underscore. Keys are compared after decoding, which is also why the
  // failure table counts an escaped app_name as a duplicate of the plain one.
  auto [result, printed] = parse_quietly(with(R"("app\u005fname":"quarn_cli")"));
  ASSERT_TRUE(result) << error_name(result.error());
  EXPECT_EQ(result->app_name, "quarn_cli");
}

TEST(Metadata, RawUtf8IsKept) {
  // Two bytes for the accented letter and three for the euro sign, put in unescaped; they come out
  // as the same bytes.
  auto [result, printed] = parse_quietly(with("\"app_name\":\"caf\xC3\xA9 \xE2\x82\xAC\""));
  ASSERT_TRUE(result) << error_name(result.error());
  EXPECT_EQ(result->app_name, "caf\xC3\xA9 \xE2\x82\xAC");
}

struct FailCase {
  std::string name;
  // A std::string and not a C string, because several texts contain a NUL that has to be passed on
  // with its length.
  std::string text;
  Error error;
};

TEST(Metadata, Failures) {
  using enum ErrorName;
  const std::string full(kExample);
  // Where two faults meet, the earlier one is expected. An unknown or repeated key is reported
  // before its value is looked at, even if the text ends there; a missing member is reported at
  // the closing brace, before any garbage after it; a wrong type is reported at the value, so a
  // lone opening bracket is UnexpectedToken and not a cut-off text. UnexpectedEndOfInput is kept
  // for a text that is right up to its end: nu at the end is cut off, while nul followed by a
  // space is a SyntaxError.
  const FailCase cases[] = {
      // Keys
      {"seventh member", full.substr(0, full.size() - 1) + R"(,"extra":1})", UnknownField},
      {"seventh member first", with(R"("extra":"x","app_name":"a")"), UnknownField},
      {"key differs in case", with(R"("App_name":"a")"), UnknownField},
      {"key with trailing NUL", with(R"("app_name\u0000":"a")"), UnknownField},
      {"unknown key, bad value", R"({"zzz":)", UnknownField},
      {"duplicate, equal values", with(R"("app_name":"a","app_name":"a")"), DuplicateField},
      {"duplicate, escaped", with(R"("app_name":"a","app\u005fname":"b")"), DuplicateField},
      {"duplicate before its value", R"({"app_name":"a","app_name":)", DuplicateField},
      {"duplicate before bad value", R"({"app_name":"a","app_name":nul)", DuplicateField},
      {"duplicate array", with(R"("app_name":"a","kel_build_arguments":["x"])"), DuplicateField},
      {"missing key", R"({"app_name":"a"})", MissingField},
      {"empty object", "{}", MissingField},
      {"only five", "{" + std::string(kRest) + "}", MissingField},
      {"missing key before garbage", R"({"app_name":"a"} x)", MissingField},
      // Wrong types
      {"null", with(R"("app_name":null)"), UnexpectedToken},
      {"number", with(R"("app_name":1)"), UnexpectedToken},
      {"negative float", with(R"("app_name":-1.5e3)"), UnexpectedToken},
      {"huge number", with(R"("app_name":1e999999)"), UnexpectedToken},
      {"big integer", with(R"("app_name":123456789012345678901234567890)"), UnexpectedToken},
      {"boolean", with(R"("app_name":true)"), UnexpectedToken},
      {"object", with(R"("app_name":{})"), UnexpectedToken},
      {"array for a text", with(R"("app_name":["a"])"), UnexpectedToken},
      {"array of bytes for a text", with(R"("app_name":[113,117])"), UnexpectedToken},
      {"single string arguments", R"({"kel_build_arguments":"-Dtarget=x86_64-linux"})", UnexpectedToken},
      {"arguments null", R"({"kel_build_arguments":null})", UnexpectedToken},
      {"arguments object", R"({"kel_build_arguments":{}})", UnexpectedToken},
      {"arguments with number", R"({"kel_build_arguments":["a",1]})", UnexpectedToken},
      {"arguments with null", R"({"kel_build_arguments":[null]})", UnexpectedToken},
      {"arguments nested", R"({"kel_build_arguments":[["a"]]})", UnexpectedToken},
      {"arguments nested object", R"({"kel_build_arguments":[{}]})", UnexpectedToken},
      {"top-level array", R"(["app_name"])", UnexpectedToken},
      {"top-level empty array", "[]", UnexpectedToken},
      {"top-level string", R"("quarn_cli")", UnexpectedToken},
      {"top-level number", "42", UnexpectedToken},
      {"top-level null", "null", UnexpectedToken},
      {"top-level true", " true ", UnexpectedToken},
      {"cut-off top-level array", "[", UnexpectedToken},
      // The value 0 is complete, and of the wrong type, before the reader meets the "1".
      {"leading zero number", R"({"app_name":01})", UnexpectedToken},
      // Not well-formed
      {"trailing garbage", full + "x", SyntaxError},
      {"trailing comma after object", full + ",", SyntaxError},
      {"second object", full + full, SyntaxError},
      {"second object after whitespace", full + "\n" + full, SyntaxError},
      {"trailing NUL", full + std::string(1, '\0'), SyntaxError},
      {"trailing NUL and more", full + std::string(1, '\0') + "x", SyntaxError},
      {"leading NUL", std::string(1, '\0') + full, SyntaxError},
      {"NUL alone", std::string(1, '\0'), SyntaxError},
      {"NUL inside the object", "{" + std::string(1, '\0') + "}", SyntaxError},
      {"NUL after a value", R"({"app_name":"a")" + std::string(1, '\0') + "}", SyntaxError},
      {"NUL inside a string", R"({"app_name":"a)" + std::string(1, '\0') + "\"}", SyntaxError},
      {"unknown key before a NUL", R"({"extra":"a")" + std::string(1, '\0'), UnknownField},
      {"missing key before a NUL", R"({"app_name":"a"})" + std::string(1, '\0'), MissingField},
      {"trailing form feed", full + "\f", SyntaxError},
      {"trailing comment", full + "//", SyntaxError},
      {"leading byte-order mark", "\xEF\xBB\xBF" + full, SyntaxError},
      {"lone 0xEF", "\xEF", SyntaxError},
      {"leading vertical tab", "\v" + full, SyntaxError},
      {"trailing comma in object", full.substr(0, full.size() - 1) + ",}", SyntaxError},
      {"trailing comma in array", R"({"kel_build_arguments":["a",]})", SyntaxError},
      {"single quotes", R"({'app_name':'a'})", SyntaxError},
      {"bare key", R"({app_name:"a"})", SyntaxError},
      {"number key", R"({1:"a"})", SyntaxError},
      {"missing colon", R"({"app_name" "a"})", SyntaxError},
      {"missing comma", R"({"app_name":"a" "kel_version":"b"})", SyntaxError},
      {"comment", R"({/* c */"app_name":"a"})", SyntaxError},
      {"bad literal", R"({"app_name":nul })", SyntaxError},
      {"bad escape", R"({"app_name":"\x41"})", SyntaxError},
      {"lone surrogate", R"({"app_name":"\ud800"})", SyntaxError},
      {"raw line feed in string", "{\"app_name\":\"a\nb\"}", SyntaxError},
      {"raw tab in string", "{\"app_name\":\"a\tb\"}", SyntaxError},
      {"raw control in key", "{\"app\x01name\":\"a\"}", SyntaxError},
      {"invalid UTF-8 byte", "{\"app_name\":\"a\xFF\"}", SyntaxError},
      {"overlong UTF-8", "{\"app_name\":\"\xC0\xAF\"}", SyntaxError},
      {"UTF-8 surrogate", "{\"app_name\":\"\xED\xA0\x80\"}", SyntaxError},
      {"stray continuation byte", "{\"app_name\":\"\x80\"}", SyntaxError},
      {"invalid UTF-8 outside strings", "\xC3\xA9", SyntaxError},
      {"closing bracket", "}", SyntaxError},
      // Cut off
      {"empty text", "", UnexpectedEndOfInput},
      {"whitespace only", " \n\t\r", UnexpectedEndOfInput},
      {"open brace", "{", UnexpectedEndOfInput},
      {"open brace and space", "{ ", UnexpectedEndOfInput},
      {"inside a key", R"({"app_na)", UnexpectedEndOfInput},
      {"after a key", R"({"app_name")", UnexpectedEndOfInput},
      {"after the colon", R"({"app_name":)", UnexpectedEndOfInput},
      {"inside a value", R"({"app_name":"quarn)", UnexpectedEndOfInput},
      {"inside an escape", R"({"app_name":"\u00)", UnexpectedEndOfInput},
      {"inside a UTF-8 sequence", "{\"app_name\":\"\xC3", UnexpectedEndOfInput},
      {"after a value", R"({"app_name":"a")", UnexpectedEndOfInput},
      {"after a comma", R"({"app_name":"a",)", UnexpectedEndOfInput},
      {"inside the array", R"({"kel_build_arguments":["a")", UnexpectedEndOfInput},
      {"example without its brace", full.substr(0, full.size() - 1), UnexpectedEndOfInput},
      {"cut-off literal", R"({"app_name":nu)", UnexpectedEndOfInput},
  };
  for (const auto& c : cases) {
    auto [result, printed] = parse_quietly(c.text);
    // A fatal assertion, since the next line reads the error, which a successful result does not
    // have.
    ASSERT_FALSE(result) << c.name << ": parsed";
    // Compared by name, so that a mismatch is shown in words.
    EXPECT_EQ(error_name(result.error()), error_name(c.error)) << c.name;
    EXPECT_EQ(printed, "") << c.name << ": the driver prints the failure";
  }
}

TEST(Metadata, EveryCutOffOfTheExampleEndsTooEarly) {
  // Starts at the empty text and stops one short of the full length, which would parse. As the
  // whole example is valid, a shorter piece of it contains no fault except that it ends.
  for (std::size_t size = 0; size < kExample.size(); ++size) {
    auto [result, printed] = parse_quietly(kExample.substr(0, size));
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error(), Error::UnexpectedEndOfInput) << kExample.substr(0, size);
  }
}

TEST(Metadata, PrintsNothingOnFailure) {
  CapturedFd err(2);
  auto result = parse_metadata(R"({"app_name":"a","extra":"b"})");
  // Finished before the assertions, so that only what the parser printed is counted.
  std::string printed = err.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::UnknownField);
  EXPECT_EQ(printed, "");
}

TEST(Metadata, LongValues) {
  // One value of 1048576 bytes, to show that a long text comes through whole.
  std::string big(1 << 20, 'v');
  auto [result, printed] = parse_quietly(with("\"app_name\":\"" + big + "\""));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->app_name, big);
}

} // namespace
} // namespace mendro
