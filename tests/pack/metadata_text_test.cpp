// The metadata text is compared byte for byte by every installation, so its form is fixed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "pack/release/metadata_text.hpp"

namespace mendro::pack {
namespace {

TEST(MetadataText, ExactFormOfTheReleaseExample) {
  static constexpr const char* kArguments[] = {"-Dtarget=x86_64-linux"};
  auto text = make_metadata_text({
      .options = "[reboot_system_after_config: false, overwrite: false, quiet: false, strip_beams: true, mendro: "
                 "[artifact_dir: \"mendro_out\", targets: [macos: [os: :darwin, cpu: :aarch64], linux: [os: :linux, "
                 "cpu: :x86_64], windows: [os: :windows, cpu: :x86_64]]]]",
      .erts_version = "16.1.2",
      .app_name = "quarn_cli",
      .app_version = "0.1.0",
      .kel_build_arguments = kArguments,
      .kel_version = "0.15.2",
  });
  // Ends the test here on an error, since the next check dereferences text, which then holds no
  // value.
  ASSERT_TRUE(text) << text.error().message;
  // In a raw literal the backslash stays, so each \" is two bytes of the text. The pieces join
  // with nothing between them: where a line breaks here has no effect, but a space added inside a
  // piece would fail the test.
  EXPECT_EQ(*text,
            R"({"options":"[reboot_system_after_config: false, overwrite: false, quiet: false, strip_beams: true, )"
            R"(mendro: [artifact_dir: \"mendro_out\", targets: [macos: [os: :darwin, cpu: :aarch64], linux: [os: )"
            R"(:linux, cpu: :x86_64], windows: [os: :windows, cpu: :x86_64]]]]","erts_version":"16.1.2",)"
            R"("app_name":"quarn_cli","app_version":"0.1.0","kel_build_arguments":["-Dtarget=x86_64-linux"],)"
            R"("kel_version":"0.15.2"})");
}

TEST(MetadataText, NoArgumentsIsAnEmptyArrayAndControlBytesAreEscaped) {
  // The compiler has already read these escapes: options is four bytes, namely a, a line feed, b
  // and one backslash. The raw literal below expects six: the line feed becomes backslash and n,
  // the backslash is doubled.
  auto text = make_metadata_text({.options = "a\nb\\",
                                  .erts_version = "1",
                                  .app_name = "x",
                                  .app_version = "2",
                                  .kel_build_arguments = {},
                                  .kel_version = "3"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"options":"a\nb\\","erts_version":"1","app_name":"x","app_version":"2",)"
                   R"("kel_build_arguments":[],"kel_version":"3"})");
}

// Whether a JSON library that refuses text that is not UTF-8 takes the text: the reference.
bool reference_takes(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Each field and each build argument is checked, at the edges of UTF-8's ranges.
TEST(MetadataText, TextIsTakenExactlyWhenItIsUtf8) {
  const std::string cases[] = {
      "plain",
      "\xff",                         // never a UTF-8 byte
      "\x80",                         // a continuation byte alone
      "\xc3\xa9",                     // U+00E9
      "\xc0\xaf", "\xc1\xbf",        // overlong two-byte forms
      "\xc3",                         // cut short at the end
      "\xc3x",                        // cut short by a plain byte
      "\xe0\x80\xaf",                 // overlong three-byte form
      "\xe0\xa0\x80",                 // U+0800, the least three-byte point
      "\xed\x9f\xbf",                 // U+D7FF, just below the surrogates
      "\xed\xa0\x80", "\xed\xbf\xbf", // surrogates
      "\xee\x80\x80",                 // U+E000, just above them
      "\xef\xbf\xbf",                 // U+FFFF
      "\xf0\x8f\xbf\xbf",             // overlong four-byte form
      "\xf0\x90\x80\x80",             // U+10000
      "\xf4\x8f\xbf\xbf",             // U+10FFFF, the last point
      "\xf4\x90\x80\x80",             // past U+10FFFF
      "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80", // leads UTF-8 no longer has
      "\xe2\x82",                     // three-byte form cut short
      "a\xe2\x82\xac" "b",              // U+20AC between plain bytes
  };
  for (const std::string& text : cases) {
    const bool expected = reference_takes(text);
    const char* argument[] = {text.c_str()};
    const MetadataFields placed[] = {
        {.options = text, .erts_version = "1", .app_name = "x", .app_version = "2", .kel_build_arguments = {}, .kel_version = "3"},
        {.options = "o", .erts_version = text, .app_name = "x", .app_version = "2", .kel_build_arguments = {}, .kel_version = "3"},
        {.options = "o", .erts_version = "1", .app_name = text, .app_version = "2", .kel_build_arguments = {}, .kel_version = "3"},
        {.options = "o", .erts_version = "1", .app_name = "x", .app_version = text, .kel_build_arguments = {}, .kel_version = "3"},
        {.options = "o", .erts_version = "1", .app_name = "x", .app_version = "2", .kel_build_arguments = {}, .kel_version = text},
        {.options = "o",
         .erts_version = "1",
         .app_name = "x",
         .app_version = "2",
         .kel_build_arguments = argument,
         .kel_version = "3"},
    };
    for (const MetadataFields& fields : placed) {
      auto made = make_metadata_text(fields);
      EXPECT_EQ(made.has_value(), expected) << testing::PrintToString(text);
      if (made) EXPECT_NE(made->find(text), std::string::npos) << "kept byte for byte";
      else EXPECT_NE(made.error().message.find("not UTF-8"), std::string::npos);
    }
  }
}

} // namespace
} // namespace mendro::pack
