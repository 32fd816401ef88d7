// The same release, loader and options give the same launcher byte for byte, however the tree
// came to be on disk and wherever and however the packer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "pack_harness.hpp"
#include "pack_test_config.hpp"
#include "support/release.hpp"

namespace mendro::pack::test {
namespace {

// The packer tests' demo release with a second executable, files whose names sort apart from
// their order, another application, and a file large enough for several blocks at level 0, so
// that threads really share the work.
std::vector<std::pair<std::string, testutil::ReleaseFile>> release_files() {
  std::string big;
  std::uint32_t x = 7;
  while (big.size() < (3u << 20)) {
    x = x * 1103515245u + 12345u;
    big += "row " + std::to_string(x >> 12) + "\n";
  }
  auto release = testutil::demo_release(read_file(fixture("musl_exe")));
  release.files["erts-13.1.5/bin/epmd"] = {read_file(fixture("musl_exe")), fs::perms(0755)};
  for (const char* name : {"a", "b", "Z"})
    release.files[std::string("lib/demo-0.1.0/ebin/") + name + ".beam"] = {std::string("FOR1 ") + name};
  release.files["lib/demo-0.1.0/priv/big.txt"] = {big};
  release.files["lib/other-1.0/ebin/other.beam"] = {"FOR1 other"};
  const auto files = testutil::release_files(release);
  return {files.begin(), files.end()};
}

// Writes the files in the given order (directories appear in that order too, which is what
// most file systems list them by) and gives each a time of its own.
void make_tree(const fs::path& root, std::vector<std::pair<std::string, testutil::ReleaseFile>> files, bool reversed,
               int time_offset_hours) {
  if (reversed) std::ranges::reverse(files);
  int i = 0;
  for (const auto& [path, file] : files) {
    write_file(root / path, file.content, fs::perms(0644));
    fs::last_write_time(root / path,
                        fs::file_time_type::clock::now() - std::chrono::hours(time_offset_hours + 24 * i++));
    fs::permissions(root / path, file.mode);
  }
}

struct LauncherKind {
  const char* name;
  bool stand_in; // the stand-in entry and library, or the ones this build made
};

void PrintTo(const LauncherKind& c, std::ostream* os) { *os << c.name; }

class ReproducibleTest : public ::testing::TestWithParam<LauncherKind> {};

TEST_P(ReproducibleTest, SameBytesWhateverTheTreeOrderTimesThreadsAndDirectories) {
  ScratchDir dir;
  const fs::path one = dir.path() / "one", two = dir.path() / "second" / "place";
  const fs::path tmp_one = dir.path() / "tmp-alpha", tmp_two = dir.path() / "tmp-distinctive-bravo";
  for (const auto& d : {one, two, tmp_one, tmp_two}) fs::create_directories(d);
  make_tree(one / "release", release_files(), false, 0);
  make_tree(two / "rel-elsewhere", release_files(), true, 1000);

  auto packer_args = [&](std::vector<std::string> argv, const std::string& threads) {
    argv.insert(argv.end(), {"--loader", musl_loader(), "--level", "0", "--threads", threads});
    if (GetParam().stand_in)
      argv.insert(argv.end(),
                  {"--main-object", test_config::kStandInMain, "--launcher-library", test_config::kStandInLibrary});
    return argv;
  };
  // Relative paths from one working directory, absolute ones from another.
  auto first = run(packer_args({test_config::kPacker, "release", "-o", "launcher"}, "1"),
                   {.cwd = one, .env = {{"TMPDIR", tmp_one.string()}}});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  auto second = run(
      packer_args(
          {test_config::kPacker, (two / "rel-elsewhere").string(), "-o", (dir.path() / "launcher-two").string()}, "4"),
      {.cwd = tmp_two, .env = {{"TMPDIR", tmp_two.string()}}});
  ASSERT_EQ(second.exit_status, 0) << second.err;

  const std::string a = read_file(one / "launcher"), b = read_file(dir.path() / "launcher-two");
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the launchers differ";
  // Nothing of where the packer worked ends up inside: not its temporary directory, not the
  // release's location, not the output's name.
  for (const std::string& leak : {std::string("tmp-distinctive-bravo"), std::string("rel-elsewhere"),
                                  std::string("launcher-two"), std::string("mendro-pack-")})
    EXPECT_EQ(b.find(leak), std::string::npos) << leak;
}

INSTANTIATE_TEST_SUITE_P(Launchers, ReproducibleTest,
                         ::testing::Values(LauncherKind{"StandIn", true}, LauncherKind{"BuiltLauncher", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mendro::pack::test
