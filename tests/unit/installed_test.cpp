#include "metadata/installed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "install/cleanup_lines.hpp"
#include "core/fs.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;
using testutil::ScratchDir;

constexpr std::string_view kEmbedded =
    R"({"options":"[reboot_system_after_config: false, overwrite: false, quiet: false, strip_beams: true, mendro: [artifact_dir: \"mendro_out\", targets: [macos: [os: :darwin, cpu: :aarch64], linux: [os: :linux, cpu: :x86_64], windows: [os: :windows, cpu: :x86_64]]]]","erts_version":"16.1.2","app_name":"quarn_cli","app_version":"0.1.0","kel_build_arguments":["-Dtarget=x86_64-linux"],"kel_version":"0.15.2"})";

using testutil::read_file;
using testutil::write_file;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The installation's file names as an installed release has them on disk, spelled out so that a
// renamed file fails here.
constexpr std::string_view kMetadataFile = "_metadata.json";

std::string metadata_of(std::string_view install_dir) { return join_path({install_dir, kMetadataFile}); }

// Writes the metadata file with the installation's rule of temporary names beside it.
Result<> write_metadata(const std::string& metadata_path, std::string_view text) {
  const std::string prefix = metadata_path.substr(0, metadata_path.rfind('/') + 1) + ".md-";
  return write_installed_metadata(metadata_path, {prefix, 10}, text);
}

struct Loaded {
  Result<std::optional<InstalledRelease>> result;
  std::string printed;
};

// Loads quietly, then gives the lines the cleanup prints for an installation passed over.
Loaded load(std::string_view install_dir) {
  CapturedFd err(2);
  auto found = load_installed_metadata(metadata_of(install_dir));
  EXPECT_EQ(err.finish(), "") << "the reader prints nothing";
  if (!found) return {fail(found.error()), ""};
  EXPECT_NE(found->release.has_value(), found->passed_over.has_value());
  CapturedFd report(2);
  if (found->passed_over) CleanupLines().passed_over(*found->passed_over);
  return {std::move(found->release), report.finish()};
}

// ---- load_installed_metadata ----

TEST(InstalledLoad, EmbeddedTextLoads) {
  ScratchDir dir;
  write_file(dir / "_metadata.json", kEmbedded);
  auto [result, printed] = load(dir.str());
  ASSERT_TRUE(result) << error_name(result.error());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(printed, "");
  const auto& installed = **result;
  EXPECT_EQ(installed.metadata.app_name, "quarn_cli");
  EXPECT_EQ(installed.metadata.app_version, "0.1.0");
  EXPECT_EQ(installed.metadata.erts_version, "16.1.2");
  EXPECT_EQ(installed.version.major, 0u);
  EXPECT_EQ(installed.version.minor, 1u);
  EXPECT_EQ(installed.version.patch, 0u);
  EXPECT_FALSE(installed.version.pre);
  EXPECT_FALSE(installed.version.build);
}

// The running release's own file is not parsed again, and only a file holding exactly its text
// takes the parse at hand: one byte more, and the file is read for what it says.
TEST(InstalledLoad, KnownTextTakesTheParseAtHand) {
  ReleaseMetadata at_hand;
  at_hand.app_name = "told";
  at_hand.app_version = "9.9.9";
  const KnownMetadata known{kEmbedded, &at_hand};
  struct Case {
    std::string text;
    const char* app_name;
  };
  for (const auto& c : {Case{std::string(kEmbedded), "told"}, Case{std::string(kEmbedded) + " ", "quarn_cli"}}) {
    ScratchDir dir;
    write_file(dir / "_metadata.json", c.text);
    auto found = load_installed_metadata(metadata_of(dir.str()), known);
    ASSERT_TRUE(found && found->release);
    EXPECT_EQ(found->release->metadata.app_name, c.app_name);
    EXPECT_EQ(found->release->version.major, c.app_name == std::string_view("told") ? 9u : 0u);
  }
}

TEST(InstalledLoad, TrailingWhitespaceLoads) {
  ScratchDir dir;
  write_file(dir / "_metadata.json", std::string(kEmbedded) + "\n \t\r\n");
  auto [result, printed] = load(dir.str());
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(printed, "");
  EXPECT_EQ((*result)->metadata.app_name, "quarn_cli");
}

// The usual file is read with one call into a small buffer; longer ones (around its size too) are
// read whole, directly or relative to an open base directory alike.
TEST(InstalledLoad, FilesOfEverySizeLoadWhole) {
  const std::string text(kEmbedded);
  const std::string options = R"({"options":")";
  const std::size_t plain_options = parse_metadata(text)->options.size();
  for (std::size_t size : {std::size_t(0), std::size_t(1000), std::size_t(1535), std::size_t(1536), std::size_t(1537),
                           std::size_t(100'000)}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    std::string padded = text;
    const std::size_t pad = size > text.size() ? size - text.size() : 0;
    padded.insert(options.size(), std::string(pad, 'x'));
    write_file(dir / "inst/_metadata.json", padded);
    Fd base(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string path = dir / "inst/_metadata.json";
    for (auto found :
         {load_installed_metadata(path), load_installed_metadata_at(base.get(), path, "inst/_metadata.json")}) {
      ASSERT_TRUE(found && found->release);
      EXPECT_EQ(found->release->metadata.options.size(), plain_options + pad);
    }
  }
}

TEST(InstalledLoad, TrailingSlashOnTheDirectory) {
  ScratchDir dir;
  write_file(dir / "_metadata.json", kEmbedded);
  auto [result, printed] = load(dir.str() + "/");
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
}

// An installation whose metadata file does not serve is passed over, with the lines that say why.
// {file} in the lines stands for the metadata file's path.
TEST(InstalledLoad, PassedOverWithItsLines) {
  auto with_version = [](std::string_view version) {
    std::string text(kEmbedded);
    return text.replace(text.find("\"0.1.0\""), 7, "\"" + std::string(version) + "\"");
  };
  struct Case {
    const char* name;
    std::optional<std::string> text; // absent: no file
    std::string subdir;              // under the scratch directory
    std::string lines;
  };
  const std::string load_failed = "error: Failed to load the metadata file: {file}\n";
  const std::string bad_version = "error: Failed to parse the app version: {file}\n";
  const Case cases[] = {
      {"missing file", std::nullopt, "", load_failed},
      {"missing directory", std::nullopt, "nope", load_failed},
      {"empty file", "", "",
       "error: Error when parsing metadata: UnexpectedEndOfInput\nerror: Failed to parse metadata file: {file}\n"},
      {"unparsable text", std::string(kEmbedded) + std::string(kEmbedded), "",
       "error: Error when parsing metadata: SyntaxError\nerror: Failed to parse metadata file: {file}\n"},
      {"app version of two parts", with_version("1.0"), "", bad_version},
      {"app version that overflows", with_version("18446744073709551616.0.0"), "", bad_version},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string install_dir = c.subdir.empty() ? dir.str() : dir / c.subdir;
    if (c.text) write_file(install_dir + "/_metadata.json", *c.text);
    auto [result, printed] = load(install_dir);
    ASSERT_TRUE(result) << c.name;
    EXPECT_FALSE(result->has_value()) << c.name;
    std::string lines = c.lines;
    for (auto at = lines.find("{file}"); at != std::string::npos; at = lines.find("{file}"))
      lines.replace(at, 6, install_dir + "/_metadata.json");
    EXPECT_EQ(printed, lines) << c.name;
  }
}

TEST(InstalledLoad, PathTooLongIsAbsent) {
  // The directory fits in 4095 bytes, the metadata path does not: opening fails (NameTooLong).
  std::string install_dir = "/tmp/" + std::string(4085, 'd');
  auto [result, printed] = load(install_dir);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(printed, "error: Failed to load the metadata file: " + install_dir + "/_metadata.json\n");
}

TEST(InstalledLoad, PreReleaseVersionLoads) {
  ScratchDir dir;
  std::string text(kEmbedded);
  text.replace(text.find("\"0.1.0\""), 7, "\"2.0.0-rc.1+b7\"");
  write_file(dir / "_metadata.json", text);
  auto [result, printed] = load(dir.str());
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version.major, 2u);
  EXPECT_EQ((*result)->version.pre, "rc.1");
  EXPECT_EQ((*result)->version.build, "b7");
}

// A file that opens but cannot be read is an error, not a reason to pass the installation over.
// (The reader's length limit is tested on read_small_file, at a small limit.)
TEST(InstalledLoad, DirectoryNamedLikeTheFileGivesIsDir) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "_metadata.json").c_str(), 0755), 0);
  auto [result, printed] = load(dir.str());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::IsDir);
  EXPECT_EQ(printed, "");
}

// ---- write_installed_metadata ----

TEST(InstalledWrite, WritesTheTextAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  mode_t old_umask = ::umask(022);
  const std::string path = dir / "_metadata.json";
  ASSERT_TRUE(write_metadata(path, kEmbedded));
  ::umask(old_umask);

  EXPECT_EQ(read_file(path), kEmbedded);
  EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"_metadata.json"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u); // 0666 reduced by the umask

  auto [result, printed] = load(dir.str());
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->metadata.app_name, "quarn_cli");
}

// A run killed after creating its temporary file and before renaming it left the file behind:
// the next write removes it, and only names of that form.
TEST(InstalledWrite, RemovesTheTemporaryFileOfAKilledRun) {
  ScratchDir dir;
  write_file(dir / ".md-0123456789", "{\"app");
  write_file(dir / ".md-keep", "x");
  write_file(dir / ".md-0123456789a", "x");
  ASSERT_TRUE(write_metadata(dir / "_metadata.json", kEmbedded));
  EXPECT_EQ(entries(dir.str()), (std::vector<std::string>{".md-0123456789a", ".md-keep", "_metadata.json"}));
}

TEST(InstalledWrite, ModeFollowsTheUmask) {
  ScratchDir dir;
  mode_t old_umask = ::umask(0);
  ASSERT_TRUE(write_metadata(dir / "_metadata.json", "{}"));
  ::umask(old_umask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "_metadata.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST(InstalledWrite, ReplacesAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir / "_metadata.json";
  write_file(path, std::string(10'000, 'o')); // longer than the new text: nothing of it may stay
  ASSERT_TRUE(write_metadata(path, kEmbedded));
  EXPECT_EQ(read_file(path), kEmbedded);
  EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"_metadata.json"});
}

TEST(InstalledWrite, ReplacesASymbolicLinkWithoutFollowingIt) {
  ScratchDir dir;
  write_file(dir / "elsewhere", "untouched");
  ASSERT_EQ(::symlink("elsewhere", (dir / "_metadata.json").c_str()), 0);
  ASSERT_TRUE(write_metadata(dir / "_metadata.json", kEmbedded));
  EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "_metadata.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir / "_metadata.json"), kEmbedded);
}

TEST(InstalledWrite, EmptyText) {
  ScratchDir dir;
  ASSERT_TRUE(write_metadata(dir / "_metadata.json", ""));
  EXPECT_EQ(read_file(dir / "_metadata.json"), "");
}

TEST(InstalledWrite, FailureLeavesNoTemporaryFile) {
  ScratchDir dir;
  // The target is a directory: the rename fails after the temporary file was written.
  ASSERT_EQ(::mkdir((dir / "_metadata.json").c_str(), 0755), 0);
  auto written = write_metadata(dir / "_metadata.json", kEmbedded);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), Error::IsDir);
  EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"_metadata.json"});
  EXPECT_TRUE(entries(dir / "_metadata.json").empty());
}

TEST(InstalledWrite, MissingDirectory) {
  ScratchDir dir;
  auto written = write_metadata(dir / "nope/_metadata.json", kEmbedded);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), Error::FileNotFound);
  EXPECT_EQ(entries(dir.str()), std::vector<std::string>{});
}

TEST(InstalledWrite, ReadOnlyDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0555), 0);
  auto written = write_metadata(dir / "ro/_metadata.json", kEmbedded);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), Error::AccessDenied);
  EXPECT_TRUE(entries(dir / "ro").empty());
}

TEST(InstalledWrite, PathTooLong) {
  std::string path = "/tmp/" + std::string(4080, 'd') + "/_metadata.json"; // 4100 bytes
  EXPECT_EQ(write_metadata(path, kEmbedded).error(), Error::NameTooLong);
}

TEST(InstalledWrite, PathOfExactly4095Bytes) {
  // Wherever the metadata path fits, the temporary name beside it fits too.
  ScratchDir dir;
  std::string install_dir = dir.str();
  const std::size_t want = kMaxSysPath - kMetadataFile.size() - 1;
  while (install_dir.size() < want) {
    std::size_t remaining = want - install_dir.size();
    std::size_t chunk = std::min<std::size_t>(200, remaining - 1);
    if (remaining - (chunk + 1) == 1) --chunk; // never leave room for a lone "/"
    install_dir += "/" + std::string(chunk, 'n');
  }
  ASSERT_EQ(install_dir.size(), want);
  std::filesystem::create_directories(install_dir);
  const std::string path = install_dir + "/" + std::string(kMetadataFile);
  ASSERT_EQ(path.size(), kMaxSysPath);
  ASSERT_TRUE(write_metadata(path, kEmbedded));
  EXPECT_EQ(entries(install_dir), std::vector<std::string>{"_metadata.json"});
  auto [result, printed] = load(install_dir);
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value()) << printed;
}

} // namespace
} // namespace mendro
