#include "launch/release_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::EnvBlock;

TEST(ReleasePaths, DerivedFromInstallDirAndVersions) {
  struct Case {
    std::string root, app_version, erts_version;
    ReleasePaths expected;
  };
  const Case cases[] = {
      {"/i",
       "0.1.0",
       "16.1.2",
       {"/i/releases/COOKIE", "/i/lib", "/i/releases/0.1.0/vm.args", "/i/releases/0.1.0/sys.config",
        "/i/releases/0.1.0/sys", "/i/releases/0.1.0/start", "/i/erts-16.1.2/bin", "/i/erts-16.1.2/bin/erlexec"}},
      {"/b/.mendro/q_erts-1_2/",
       "2.0.0-rc.1+b",
       "1",
       {"/b/.mendro/q_erts-1_2/releases/COOKIE", "/b/.mendro/q_erts-1_2/lib",
        "/b/.mendro/q_erts-1_2/releases/2.0.0-rc.1+b/vm.args", "/b/.mendro/q_erts-1_2/releases/2.0.0-rc.1+b/sys.config",
        "/b/.mendro/q_erts-1_2/releases/2.0.0-rc.1+b/sys", "/b/.mendro/q_erts-1_2/releases/2.0.0-rc.1+b/start",
        "/b/.mendro/q_erts-1_2/erts-1/bin", "/b/.mendro/q_erts-1_2/erts-1/bin/erlexec"}},
      // A relative installation stays relative.
      {".mendro/x",
       "0.1.0",
       "16.1.2",
       {".mendro/x/releases/COOKIE", ".mendro/x/lib", ".mendro/x/releases/0.1.0/vm.args",
        ".mendro/x/releases/0.1.0/sys.config", ".mendro/x/releases/0.1.0/sys", ".mendro/x/releases/0.1.0/start",
        ".mendro/x/erts-16.1.2/bin", ".mendro/x/erts-16.1.2/bin/erlexec"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const auto p = build_release_paths(InstallDir{.base = "", .name = "", .path = c.root, .metadata_path = ""},
                                       c.app_version, c.erts_version);
    EXPECT_EQ(p.cookie_file, c.expected.cookie_file);
    EXPECT_EQ(p.lib_dir, c.expected.lib_dir);
    EXPECT_EQ(p.vm_args_file, c.expected.vm_args_file);
    EXPECT_EQ(p.sys_config_file, c.expected.sys_config_file);
    EXPECT_EQ(p.sys_config_base, c.expected.sys_config_base);
    EXPECT_EQ(p.boot_script, c.expected.boot_script);
    EXPECT_EQ(p.erts_bin_dir, c.expected.erts_bin_dir);
    EXPECT_EQ(p.erlexec_path, c.expected.erlexec_path);
  }
}

TEST(ReleaseCookie, FileAndVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> file; // absent: no cookie file
    std::vector<std::string> env;
    Result<std::string> expected;
  };
  const std::string full(256, 'c');
  const Case cases[] = {
      {"plain", "secret", {}, "secret"},
      {"exactly the limit", full, {}, full},
      {"one byte over", full + "c", {}, fail(Error::FileTooBig)},
      {"trailing newline kept", "secret\n", {}, "secret\n"},
      {"spaces kept", " a b\t", {}, " a b\t"},
      {"empty file", "", {}, ""},
      {"variable replaces", "secret", {"RELEASE_COOKIE=fromenv"}, "fromenv"},
      {"empty variable replaces", "secret", {"RELEASE_COOKIE="}, ""},
      {"first variable wins", "secret", {"RELEASE_COOKIE=first", "RELEASE_COOKIE=second"}, "first"},
      {"variable with equals", "secret", {"RELEASE_COOKIE=a=b"}, "a=b"},
      {"similar names ignored", "secret", {"RELEASE_COOKIES=x", "release_cookie=y", "RELEASE_COOKI=z"}, "secret"},
      {"variable does not excuse a missing file", std::nullopt, {"RELEASE_COOKIE=fromenv"}, fail(Error::FileNotFound)},
      {"variable does not excuse a long file", full + "c", {"RELEASE_COOKIE=fromenv"}, fail(Error::FileTooBig)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::ScratchDir dir;
    ReleasePaths paths;
    paths.cookie_file = dir / "COOKIE";
    if (c.file) std::ofstream(paths.cookie_file, std::ios::binary) << *c.file;
    EnvBlock env(c.env);
    EXPECT_EQ(read_release_cookie(paths, env.env()), c.expected);
  }
}

TEST(ReleaseCookie, DirectoryAndOverlongPath) {
  testutil::ScratchDir dir;
  EnvBlock env{};
  ReleasePaths paths;
  paths.cookie_file = dir.str();
  EXPECT_EQ(read_release_cookie(paths, env.env()), fail(Error::IsDir));
  paths.cookie_file = dir.str() + "/" + std::string(4096, 'x');
  EXPECT_EQ(read_release_cookie(paths, env.env()), fail(Error::NameTooLong));
}

TEST(RuntimeArgv, FixedElementsThenUserArguments) {
  ReleasePaths paths{
      "I/releases/COOKIE",  "I/lib",        "I/releases/V/vm.args", "I/releases/V/sys.config", "I/releases/V/sys",
      "I/releases/V/start", "I/erts-E/bin", "I/erts-E/bin/erlexec"};
  const std::vector<std::string> fixed = {"I/erts-E/bin/erlexec",
                                          "-elixir ansi_enabled true",
                                          "-noshell",
                                          "-s elixir start_cli",
                                          "-mode embedded",
                                          "-setcookie",
                                          "the cookie\n",
                                          "-boot",
                                          "I/releases/V/start",
                                          "-boot_var",
                                          "RELEASE_LIB",
                                          "I/lib",
                                          "-args_file",
                                          "I/releases/V/vm.args",
                                          "-config",
                                          "I/releases/V/sys.config",
                                          "-extra"};
  ASSERT_EQ(fixed.size(), 17u);
  EXPECT_EQ(build_runtime_argv(paths, "the cookie\n", {}), fixed);

  const std::vector<std::string> user = {"-noshell", "-s", "a b", "", "maintenance"};
  auto expected = fixed;
  expected.insert(expected.end(), user.begin(), user.end());
  EXPECT_EQ(build_runtime_argv(paths, "the cookie\n", user), expected);
}

TEST(RuntimeArgv, EmptyCookieIsAnElement) {
  ReleasePaths paths;
  auto argv = build_runtime_argv(paths, "", {});
  ASSERT_EQ(argv.size(), 17u);
  EXPECT_EQ(argv[5], "-setcookie");
  EXPECT_EQ(argv[6], "");
}

} // namespace
} // namespace mendro
