/*
 * Checks the steps that turn an installed release into a command line. build_release_paths derives
 * the file locations from the directory and the versions, read_release_cookie reads the cookie
 * file found there or takes the value from the environment, and build_runtime_argv combines the
 * paths, the cookie and the user's arguments. Expected values are written out in full, so a
 * changed path, order or element shows up as a difference.
 */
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

// Puts the paths into one vector so that a single comparison covers them. The order must match
// below_root in the test below, and a path left out here would go unchecked.
std::vector<std::string> all_paths(const ReleasePaths& p) {
  return {p.cookie_file,     p.lib_dir,     p.vm_args_file, p.sys_config_file,
          p.sys_config_base, p.boot_script, p.erts_bin_dir, p.erlexec_path};
}

// Every path is the installation directory, exactly one "/" and the file's place in the release;
// a relative installation stays relative.
TEST(ReleasePaths, DerivedFromInstallDirAndVersions) {
  struct Versions {
    std::string app, erts;
    std::vector<std::string> below_root;
  };
  const Versions versions[] = {
      {"0.1.0",
       "16.1.2",
       {"releases/COOKIE", "lib", "releases/0.1.0/vm.args", "releases/0.1.0/sys.config", "releases/0.1.0/sys",
        "releases/0.1.0/start", "erts-16.1.2/bin", "erts-16.1.2/bin/erlexec"}},
      {"2.0.0-rc.1+b",
       "1",
       {"releases/COOKIE", "lib", "releases/2.0.0-rc.1+b/vm.args", "releases/2.0.0-rc.1+b/sys.config",
        "releases/2.0.0-rc.1+b/sys", "releases/2.0.0-rc.1+b/start", "erts-1/bin", "erts-1/bin/erlexec"}},
  };
  // joined is the prefix expected in front of each file: "/i" gains a slash, while a root that
  // already ends in one must not get a second. The middle root contains "erts-1_2" although other
  // versions are passed, so the versions have to come from the arguments and not from the
  // directory's name.
  const struct {
    std::string root, joined;
  } roots[] = {{"/i", "/i/"}, {"/b/.mendro/q_erts-1_2/", "/b/.mendro/q_erts-1_2/"}, {".mendro/x", ".mendro/x/"}};
  for (const auto& v : versions) {
    for (const auto& r : roots) {
      SCOPED_TRACE(r.root + " " + v.app);
      std::vector<std::string> expected;
      for (const auto& below : v.below_root) expected.push_back(r.joined + below);
      EXPECT_EQ(all_paths(build_release_paths(install_dir_at("", r.root), v.app, v.erts)), expected);
    }
  }
}

TEST(ReleaseCookie, FileAndVariable) {
  // The file is read even when RELEASE_COOKIE is set: the variable replaces the cookie's value but
  // does not hide a missing or overlong file. An empty variable still counts as set.
  struct Case {
    const char* name;
    std::optional<std::string> file; // absent: no cookie file
    std::vector<std::string> env;
    Result<std::string> expected;
  };
  // 256 bytes is the longest cookie accepted; 257 gives FileTooBig.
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
    // An empty string still creates a file, which is a valid empty cookie; only nullopt leaves the
    // file out.
    if (c.file) std::ofstream(paths.cookie_file, std::ios::binary) << *c.file;
    EnvBlock env(c.env);
    EXPECT_EQ(read_release_cookie(paths, env.env()), c.expected);
  }
}

TEST(ReleaseCookie, DirectoryAndOverlongPath) {
  testutil::ScratchDir dir;
  EnvBlock env{};
  ReleasePaths paths;
  // On Linux a directory can be opened for reading and only the read fails, so an error from that
  // later step must be reported as well.
  paths.cookie_file = dir.str();
  EXPECT_EQ(read_release_cookie(paths, env.env()), fail(Error::IsDir));
  paths.cookie_file = dir.str() + "/" + std::string(4096, 'x');
  EXPECT_EQ(read_release_cookie(paths, env.env()), fail(Error::NameTooLong));
}

TEST(RuntimeArgv, FixedElementsThenUserArguments) {
  ReleasePaths paths{
      "I/releases/COOKIE",  "I/lib",        "I/releases/V/vm.args", "I/releases/V/sys.config", "I/releases/V/sys",
      "I/releases/V/start", "I/erts-E/bin", "I/erts-E/bin/erlexec"};
  // Entries such as "-s elixir start_cli" are single elements with spaces inside, and the cookie
  // is one element with its newline kept. The order matters, since options like -boot_var take the
  // elements that follow as their values.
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

  // These must follow -extra unchanged, including the empty string and words that look like
  // runtime flags. Erlang's runtime treats what comes after -extra as plain arguments, so the
  // user's "-noshell" has no effect as a flag.
  const std::vector<std::string> user = {"-noshell", "-s", "a b", "", "maintenance"};
  auto expected = fixed;
  expected.insert(expected.end(), user.begin(), user.end());
  EXPECT_EQ(build_runtime_argv(paths, "the cookie\n", user), expected);
}

// If the empty cookie were dropped, "-boot" would move into its place and be taken as the value of
// -setcookie.
TEST(RuntimeArgv, EmptyCookieIsAnElement) {
  ReleasePaths paths;
  auto argv = build_runtime_argv(paths, "", {});
  ASSERT_EQ(argv.size(), 17u);
  EXPECT_EQ(argv[5], "-setcookie");
  EXPECT_EQ(argv[6], "");
}

} // namespace
} // namespace mendro
