// The same release, loader and options give the same launcher byte for byte, however the tree
// came to be on disk and wherever and however the packer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "pack_harness.hpp"
#include "pack_test_config.hpp"

namespace mendro::pack::test {
namespace {

struct TreeFileSpec {
  std::string path;
  std::string content;
  fs::perms perms;
};

std::vector<TreeFileSpec> release_files() {
  // Large enough for several blocks at level 0, so that threads really share the work.
  std::string big;
  std::uint32_t x = 7;
  while (big.size() < (3u << 20)) {
    x = x * 1103515245u + 12345u;
    big += "row " + std::to_string(x >> 12) + "\n";
  }
  return {
      {"releases/start_erl.data", "13.1.5 0.1.0\n", fs::perms(0644)},
      {"releases/0.1.0/demo.rel", "{release,{\"demo\",\"0.1.0\"},{erts,\"13.1.5\"},[]}.\n", fs::perms(0644)},
      {"releases/0.1.0/start.boot", "boot", fs::perms(0644)},
      {"releases/0.1.0/vm.args", "-sname demo\n", fs::perms(0644)},
      {"releases/0.1.0/sys.config", "[].\n", fs::perms(0444)},
      {"releases/COOKIE", "SECRET", fs::perms(0400)},
      {"erts-13.1.5/bin/erlexec", read_file(fixture("musl_exe")), fs::perms(0755)},
      {"erts-13.1.5/bin/epmd", read_file(fixture("musl_exe")), fs::perms(0755)},
      {"lib/demo-0.1.0/ebin/a.beam", "FOR1 a", fs::perms(0644)},
      {"lib/demo-0.1.0/ebin/b.beam", "FOR1 b", fs::perms(0644)},
      {"lib/demo-0.1.0/ebin/Z.beam", "FOR1 Z", fs::perms(0644)},
      {"lib/demo-0.1.0/priv/big.txt", big, fs::perms(0644)},
      {"lib/other-1.0/ebin/other.beam", "FOR1 other", fs::perms(0644)},
  };
}

// Writes the files in the given order (directories appear in that order too, which is what
// most file systems list them by) and gives each a time of its own.
void make_tree(const fs::path& root, std::vector<TreeFileSpec> files, bool reversed, int time_offset_hours) {
  if (reversed) std::ranges::reverse(files);
  int i = 0;
  for (const auto& file : files) {
    write_file(root / file.path, file.content, fs::perms(0644));
    fs::last_write_time(root / file.path,
                        fs::file_time_type::clock::now() - std::chrono::hours(time_offset_hours + 24 * i++));
    fs::permissions(root / file.path, file.perms);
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
