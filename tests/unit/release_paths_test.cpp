/*
 * Checks how the paths of a release are derived from an installation directory and two version
 * strings, how the cookie is chosen between file and environment, and how both end up in the
 * argument list of the runtime. The path and argument tests compare strings and touch no files;
 * the cookie tests write real ones. The argument test takes its paths from the same builder the
 * first test pins, so a change in the layout shows up in both.
 */
#include "launch/release_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::EnvBlock;

// The order here has to match below_root in the test below, since the two lists are compared
// element by element.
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
  // A root that already ends in a slash gets no second one: "/i" and "lib" give "/i/lib", while a
  // root ending in "_2/" is joined as it is.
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
  struct Case {
    const char* name;
    std::optional<std::string> file; // absent: no cookie file
    std::vector<std::string> env;
    Result<std::string> expected;
  };
  // 256 bytes is the longest cookie accepted; the cases below use it as it is and with one byte
  // more, to pin both sides of the limit.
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
    // A new directory for each case, so the one without a cookie file cannot find the file an
    // earlier case wrote.
    testutil::ScratchDir dir;
    ReleasePaths paths;
    paths.cookie_file = dir / "COOKIE";
    // An empty string still creates the file, which keeps "empty file" apart from "no file": the
    // first gives an empty cookie, the second FileNotFound.
    if (c.file) std::ofstream(paths.cookie_file, std::ios::binary) << *c.file;
    EnvBlock env(c.env);
    EXPECT_EQ(read_release_cookie(paths, env.env()), c.expected);
  }
}

TEST(ReleaseCookie, DirectoryAndOverlongPath) {
  testutil::ScratchDir dir;
  EnvBlock env{};
  ReleasePaths paths;
  // On Linux a directory can be opened for reading and only the read fails, so this failure may
  // come later than that of a missing file.
  paths.cookie_file = dir.str();
  EXPECT_EQ(read_release_cookie(paths, env.env()), fail(Error::IsDir));
  paths.cookie_file = dir.str() + "/" + std::string(4096, 'x');
  EXPECT_EQ(read_release_cookie(paths, env.env()), fail(Error::NameTooLong));
}

// The whole fixed list is pinned end to end on a real launcher; here, what the values may hold: a
// path, the cookie or a user argument is always one element of its own, at its place after its
// flag, byte for byte, whatever spaces, dashes or flag-like words it carries.
TEST(RuntimeArgv, EachValueIsOneElementAfterItsFlag) {
  const struct {
    const char* name;
    std::string root, cookie;
    std::vector<std::string> user;
  } cases[] = {
      {"plain", "/i", "cookie", {}},
      {"spaces in the paths", "/home/a b/.mendro/q r", "c", {"x"}},
      {"flag-like root", "-boot", "-extra", {"-extra", "-boot"}},
      {"empty cookie and empty arguments", "/i", "", {"", ""}},
      {"newline, tab and bytes", "/i\n", "a\nb\tc\xff", {"\xff\xfe", "tab\there"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReleasePaths paths = build_release_paths(install_dir_at("", c.root), "V", "E");
    const auto argv = build_runtime_argv(paths, c.cookie, c.user);
    // The fixed part takes 17 elements, indexes 0 to 16, and ends with "-extra"; the user's
    // arguments start at index 17. Adding or dropping a fixed argument means changing each 17 and
    // the 16 below.
    ASSERT_EQ(argv.size(), 17 + c.user.size());
    EXPECT_EQ(argv[0], c.root + "/erts-E/bin/erlexec");
    // Searches only the fixed part after the program path. In the flag-like case the user also
    // passes "-boot", at index 18, and that one must not be taken for the launcher's own flag.
    const auto after = [&](std::string_view flag) {
      const auto at = std::find(argv.begin() + 1, argv.begin() + 17, flag);
      return at + 1 < argv.begin() + 17 ? *(at + 1) : std::string("<flag missing>");
    };
    EXPECT_EQ(after("-setcookie"), c.cookie);
    EXPECT_EQ(after("-boot"), c.root + "/releases/V/start");
    EXPECT_EQ(after("RELEASE_LIB"), c.root + "/lib");
    EXPECT_EQ(after("-args_file"), c.root + "/releases/V/vm.args");
    EXPECT_EQ(after("-config"), c.root + "/releases/V/sys.config");
    EXPECT_EQ(argv[16], "-extra");
    // Comparing the whole tail also shows that empty arguments are kept: two empty strings stay
    // two elements.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 17, argv.end()), c.user);
  }
}

} // namespace
} // namespace mendro
