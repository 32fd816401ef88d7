// The metadata text is compared byte for byte by every installation, so its form is fixed.
#include <gtest/gtest.h>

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

TEST(MetadataText, TextThatIsNotUtf8IsAnError) {
  // The byte 0xff occurs in no UTF-8 sequence. The other fields are plain ASCII, so options alone
  // must cause the error.
  auto text = make_metadata_text({.options = "\xff",
                                  .erts_version = "1",
                                  .app_name = "x",
                                  .app_version = "2",
                                  .kel_build_arguments = {},
                                  .kel_version = "3"});
  EXPECT_FALSE(text);
}

} // namespace
} // namespace mendro::pack
