/*
 * Checks the list of variables handed to a launched program. inherit_environment copies a block of
 * NAME=value strings and sets _IS_TTY, put and put_launch_variables then replace or add variables
 * by name, and block turns the result into the pointer array for exec. The tests compare the whole
 * list, so a variable too many fails as surely as a missing one.
 */
#include "launch/runtime_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/environment.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::EnvBlock;

// The entries, sorted, since their order carries no meaning.
std::vector<std::string> sorted(const RuntimeEnvironment& env) {
  std::vector<std::string> out(env.entries().begin(), env.entries().end());
  std::sort(out.begin(), out.end());
  return out;
}

using Lines = std::vector<std::string>;

// An entry's name ends at its first equals sign, so A=b=c= is A with the value b=c=. Of several
// entries with one name the last value stays: A=1, A=2, A=3 leave only A=3. Text with no equals
// sign is dropped, and the tty argument overrides an inherited _IS_TTY.
TEST(InheritEnvironment, CopiesEveryVariable) {
  struct Case {
    const char* name;
    std::vector<std::string> block;
    bool tty;
    Lines expected;
  };
  const Case cases[] = {
      {"empty", {}, false, {"_IS_TTY=0"}},
      {"terminal", {}, true, {"_IS_TTY=1"}},
      {"later duplicate wins", {"A=1", "B=x", "A=2"}, false, {"A=2", "B=x", "_IS_TTY=0"}},
      {"three of one name, apart",
       {"A=1", "B=x", "A=2", "AB=y", "A=3", "B=z"},
       false,
       {"A=3", "AB=y", "B=z", "_IS_TTY=0"}},
      {"equals inside the value", {"A=b=c=", "E="}, false, {"A=b=c=", "E=", "_IS_TTY=0"}},
      {"case matters", {"path=a", "PATH=b"}, false, {"PATH=b", "_IS_TTY=0", "path=a"}},
      {"a name that starts another", {"AB=1", "A=2"}, false, {"A=2", "AB=1", "_IS_TTY=0"}},
      {"entry without equals skipped", {"JUNK", "A=1"}, false, {"A=1", "_IS_TTY=0"}},
      {"empty name kept", {"=v", "=w"}, false, {"=w", "_IS_TTY=0"}},
      {"inherited tty flag replaced", {"_IS_TTY=yes", "_IS_TTY=no"}, true, {"_IS_TTY=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvBlock block(c.block);
    // Expected lists must be written in byte order, where capitals come before the underscore and
    // the underscore before small letters: PATH, _IS_TTY, path.
    EXPECT_EQ(sorted(inherit_environment(block.env(), c.tty)), c.expected);
  }
}

TEST(InheritEnvironment, NoBlockAtAll) {
  EXPECT_EQ(sorted(inherit_environment(Environment{}, false)), (Lines{"_IS_TTY=0"}));
}

// execve reads the block as C strings: each entry must end where its text ends, and the block in
// a null entry.
TEST(RuntimeEnvironment, BlockIsWhatExecTakes) {
  EnvBlock block({"A=1", "B=two", "A=3"});
  auto env = inherit_environment(block.env(), false);
  // The new value is shorter than the old one, so text left over from two would show in the line
  // read back.
  env.put("B", "22");
  auto c_block = env.block();
  // Three variables, A, B and _IS_TTY, and the closing null, which is left out below because a
  // std::string cannot be made from a null pointer.
  ASSERT_EQ(c_block.size(), 4u);
  EXPECT_EQ(c_block.back(), nullptr);
  Lines lines(c_block.begin(), c_block.end() - 1);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"A=3", "B=22", "_IS_TTY=0"}));
}

TEST(RuntimeEnvironment, LaunchVariablesReplaceInheritedOnes) {
  // Every variable that put_launch_variables sets is already here with another value, so adding
  // without replacing would leave duplicates in the sorted list.
  EnvBlock block({"ROOTDIR=old", "BINDIR=old", "RELEASE_ROOT=old", "RELEASE_SYS_CONFIG=old", "__MENDRO=0",
                  "__MENDRO_BIN_PATH=old", "PATH=/p:/q", "HOME=/h", "RELEASE_COOKIE=c", "RELEASE_LIB=l", "X=a=b",
                  "EMPTY="});
  const InstallDir dir = install_dir_at("/b", "n");
  // The first version names the directory under releases, the second the erts one:
  // /b/n/releases/0.1.0 and /b/n/erts-16.1.2.
  auto paths = build_release_paths(dir, "0.1.0", "16.1.2");
  auto env = inherit_environment(block.env(), false);
  put_launch_variables(env, dir, paths, "/bin/launcher");
  auto flat = sorted(env);
  const std::vector<std::string> expected = {"BINDIR=/b/n/erts-16.1.2/bin",
                                             "EMPTY=",
                                             "HOME=/h",
                                             "PATH=/p:/q",
                                             "RELEASE_COOKIE=c",
                                             "RELEASE_LIB=l",
                                             "RELEASE_ROOT=/b/n",
                                             "RELEASE_SYS_CONFIG=/b/n/releases/0.1.0/sys",
                                             "ROOTDIR=/b/n",
                                             "X=a=b",
                                             "_IS_TTY=0",
                                             "__MENDRO=1",
                                             "__MENDRO_BIN_PATH=/bin/launcher"};
  EXPECT_EQ(flat, expected);
}

TEST(RuntimeEnvironment, SetsNothingElse) {
  const InstallDir dir = install_dir_at("b", "n");
  auto paths = build_release_paths(dir, "1", "2");
  auto env = inherit_environment(Environment{}, true);
  // An empty launcher path still yields the entry __MENDRO_BIN_PATH= rather than none, and the
  // relative base b stays relative in the paths.
  put_launch_variables(env, dir, paths, "");
  auto flat = sorted(env);
  const std::vector<std::string> expected = {
      "BINDIR=b/n/erts-2/bin", "RELEASE_ROOT=b/n", "RELEASE_SYS_CONFIG=b/n/releases/1/sys",
      "ROOTDIR=b/n",           "_IS_TTY=1",        "__MENDRO=1",
      "__MENDRO_BIN_PATH="};
  EXPECT_EQ(flat, expected);
}

} // namespace
} // namespace mendro
