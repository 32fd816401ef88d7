#include "launch/runtime_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::EnvBlock;

using Map = std::map<std::string, std::string, std::less<>>;

TEST(InheritEnvironment, CopiesEveryVariable) {
  struct Case {
    const char* name;
    std::vector<std::string> block;
    bool tty;
    Map expected;
  };
  const Case cases[] = {
      {"empty", {}, false, {{"_IS_TTY", "0"}}},
      {"terminal", {}, true, {{"_IS_TTY", "1"}}},
      {"later duplicate wins", {"A=1", "B=x", "A=2"}, false, {{"A", "2"}, {"B", "x"}, {"_IS_TTY", "0"}}},
      {"equals inside the value", {"A=b=c=", "E="}, false, {{"A", "b=c="}, {"E", ""}, {"_IS_TTY", "0"}}},
      {"case matters", {"path=a", "PATH=b"}, false, {{"path", "a"}, {"PATH", "b"}, {"_IS_TTY", "0"}}},
      {"entry without equals skipped", {"JUNK", "A=1"}, false, {{"A", "1"}, {"_IS_TTY", "0"}}},
      {"empty name kept", {"=v"}, false, {{"", "v"}, {"_IS_TTY", "0"}}},
      {"inherited tty flag replaced", {"_IS_TTY=yes"}, true, {{"_IS_TTY", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvBlock block(c.block);
    EXPECT_EQ(inherit_environment(block.env(), c.tty).entries(), c.expected);
  }
}

TEST(InheritEnvironment, NoBlockAtAll) {
  EXPECT_EQ(inherit_environment(Environment{}, false).entries(), (Map{{"_IS_TTY", "0"}}));
}

TEST(RuntimeEnvironment, LaunchVariablesReplaceInheritedOnes) {
  EnvBlock block({"ROOTDIR=old", "BINDIR=old", "RELEASE_ROOT=old", "RELEASE_SYS_CONFIG=old", "__MENDRO=0",
                  "__MENDRO_BIN_PATH=old", "PATH=/p:/q", "HOME=/h", "RELEASE_COOKIE=c", "RELEASE_LIB=l", "X=a=b",
                  "EMPTY="});
  InstallDir dir{.base = "/b", .name = "n", .path = "/b/n", .metadata_path = "/b/n/_metadata.json"};
  auto paths = build_release_paths(dir, "0.1.0", "16.1.2");
  auto flat = build_runtime_environment(inherit_environment(block.env(), false), dir, paths, "/bin/launcher");
  std::sort(flat.begin(), flat.end());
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
  InstallDir dir{.base = "b", .name = "n", .path = "b/n", .metadata_path = "b/n/_metadata.json"};
  auto paths = build_release_paths(dir, "1", "2");
  auto flat = build_runtime_environment(inherit_environment(Environment{}, true), dir, paths, "");
  std::sort(flat.begin(), flat.end());
  const std::vector<std::string> expected = {
      "BINDIR=b/n/erts-2/bin", "RELEASE_ROOT=b/n", "RELEASE_SYS_CONFIG=b/n/releases/1/sys",
      "ROOTDIR=b/n",           "_IS_TTY=1",        "__MENDRO=1",
      "__MENDRO_BIN_PATH="};
  EXPECT_EQ(flat, expected);
}

} // namespace
} // namespace mendro
