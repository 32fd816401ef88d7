/*
 * Checks how an install location is worked out from environment variables and release versions,
 * and how a finished install is recognised there. An EnvBlock supplies the variables:
 * resolve_install_base turns them into a base path without printing, and make_install_base creates
 * that base and composes the names below it. check_installed then answers for a single metadata
 * path. Tests that touch the file system work inside a ScratchDir, and output is caught on
 * descriptor 2.
 */
#include "install/location.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;
using testutil::EnvBlock;
using testutil::ScratchDir;

// The bytes \xc3\xa9 are one non-ASCII letter in UTF-8 and must come through unchanged, as must
// the hyphen and the digit.
TEST(OverrideVariableName, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(override_variable_name("quarn_cli"), "QUARN_CLI_INSTALL_DIR");
  EXPECT_EQ(override_variable_name("my-app2"), "MY-APP2_INSTALL_DIR");
  EXPECT_EQ(override_variable_name("Mixed\xc3\xa9z"), "MIXED\xc3\xa9Z_INSTALL_DIR");
}

// The name comes from the first argument; metadata.app_name holds a different value to show that
// it has no influence. Version text goes in as it is, including its hyphen and plus sign.
TEST(InstallDirName, ApplicationThenBothVersions) {
  ReleaseMetadata metadata;
  metadata.app_name = "not_used";
  metadata.erts_version = "16.1.2";
  metadata.app_version = "0.1.0-rc.1+b7";
  EXPECT_EQ(install_dir_name("quarn_cli", metadata), "quarn_cli_erts-16.1.2_0.1.0-rc.1+b7");
}

struct ResolveCase {
  const char* name;
  EnvBlock env;
  // Empty when no variable gives a base, which still counts as a successful lookup.
  std::string base;
  std::string printed;
};

TEST(ResolveInstallBase, RulesInOrder) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::string overridden = "[i] Install path is being overridden using `QUARN_CLI_INSTALL_DIR`\n";
  // An override that is set wins even when empty: `QUARN_CLI_INSTALL_DIR=` gives the working
  // directory plus /.mendro, although HOME is present. An empty XDG_DATA_HOME instead counts as
  // unset and HOME is tried. Relative values are joined to the working directory, and a tilde is
  // not expanded, so ~/apps becomes cwd/~/apps/.mendro.
  ResolveCase cases[] = {
      {"override",
       {"QUARN_CLI_INSTALL_DIR=/opt/apps", "XDG_DATA_HOME=/x", "HOME=/h"},
       "/opt/apps/.mendro",
       overridden + "[i] New install path is: /opt/apps\n"},
      {"override empty",
       {"HOME=/h", "QUARN_CLI_INSTALL_DIR="},
       cwd + "/.mendro",
       overridden + "[i] New install path is: \n"},
      {"override relative",
       {"QUARN_CLI_INSTALL_DIR=~/apps"},
       cwd + "/~/apps/.mendro",
       overridden + "[i] New install path is: ~/apps\n"},
      {"override with slash",
       {"QUARN_CLI_INSTALL_DIR=/o/"},
       "/o/.mendro",
       overridden + "[i] New install path is: /o/\n"},
      {"override lower case is another variable",
       {"quarn_cli_INSTALL_DIR=/o", "HOME=/h"},
       "/h/.local/share/.mendro",
       ""},
      {"xdg", {"XDG_DATA_HOME=/x/", "HOME=/h"}, "/x/.mendro", ""},
      {"xdg relative", {"XDG_DATA_HOME=data"}, cwd + "/data/.mendro", ""},
      {"xdg empty falls to home", {"XDG_DATA_HOME=", "HOME=/home/u"}, "/home/u/.local/share/.mendro", ""},
      {"home empty is relative to the working directory", {"HOME="}, cwd + "/.local/share/.mendro", ""},
      // No variable names one: a fallback base is chosen later (fallback_base.hpp).
      {"nothing", {"PATH=/bin"}, "", ""},
      {"xdg empty and no home", {"XDG_DATA_HOME="}, "", ""},
  };
  for (auto& c : cases) {
    // Read out before `out` captures the same descriptor, so that text from the lookup cannot be
    // mixed up with the driver's lines.
    CapturedFd quiet(2);
    auto base = resolve_install_base(c.env.env(), "QUARN_CLI_INSTALL_DIR");
    EXPECT_EQ(quiet.finish(), "") << c.name << ": the lookup prints nothing";
    ASSERT_TRUE(base) << c.name;
    EXPECT_EQ(base->path, c.base) << c.name;
    // The driver prints the override lines from the value the variable gave, on standard error.
    CapturedFd out(2);
    // An empty override still holds a value, so its lines are printed with no path after the
    // colon. When another variable decides, override_value is unset and nothing is printed.
    if (base->override_value) msg::install_path_overridden(override_variable_name("quarn_cli"), *base->override_value);
    EXPECT_EQ(out.finish(), c.printed) << c.name;
  }
}

TEST(MakeInstallBase, ComposesAndCreatesTheBase) {
  ScratchDir dir;
  EnvBlock env{"XDG_DATA_HOME=" + dir.str() + "/data"};
  ReleaseMetadata metadata;
  metadata.erts_version = "16.1.2";
  metadata.app_version = "0.1.0";
  const TrustRule rule = trust_rule(env.env(), "quarn_cli");
  auto placed =
      make_install_base(resolve_install_base(env.env(), "QUARN_CLI_INSTALL_DIR").value(), "quarn_cli", metadata, rule);
  ASSERT_TRUE(placed);
  const InstallDir& made = placed->dir;
  EXPECT_EQ(made.base, dir.str() + "/data/.mendro");
  EXPECT_EQ(made.name, "quarn_cli_erts-16.1.2_0.1.0");
  EXPECT_EQ(made.path, made.base + "/quarn_cli_erts-16.1.2_0.1.0");
  EXPECT_EQ(made.metadata_path, made.path + "/_metadata.json");
  struct stat st, base, handle;
  EXPECT_EQ(::stat(made.base.c_str(), &base), 0);
  EXPECT_NE(::stat(made.path.c_str(), &st), 0) << "only the base is created here";
  // Fatal on failure, because `handle` is read next and would be uninitialised.
  ASSERT_EQ(::fstat(made.base_fd, &handle), 0);
  EXPECT_EQ(handle.st_ino, base.st_ino) << "the handle is the base directory's";
}

TEST(MakeInstallBase, OverrideNamingAFileEndsInGuidance) {
  ScratchDir dir;
  testutil::write_file(dir / "plain", "");
  // The override names the directory that receives .mendro; a file there cannot.
  EnvBlock env{"QUARN_CLI_INSTALL_DIR=" + (dir / "plain")};
  CapturedFd out(2);
  const TrustRule rule = trust_rule(env.env(), "quarn_cli");
  auto made = make_install_base(resolve_install_base(env.env(), "QUARN_CLI_INSTALL_DIR").value(), "quarn_cli", {}, rule);
  EXPECT_EQ(out.finish(), "") << "the driver prints the override lines";
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().error, Error::AppDataDirUnavailable);
  EXPECT_EQ(made.error().lead, Failure::Lead::Guidance);
  // Fatal on a wrong size, since problems[0] is read below.
  ASSERT_EQ(made.error().problems.size(), 1u);
  EXPECT_EQ(made.error().problems[0].path, dir / "plain/.mendro");
  EXPECT_EQ(made.error().problems[0].cause, Cause::NotADirectory);
}

TEST(CheckInstalled, PresenceOfAnythingAtTheMetadataPath) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "as_dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "as_dir/_metadata.json").c_str(), 0755), 0);
  testutil::write_file(dir / "file", "");
  // Link targets are resolved from the link's own directory, so "nowhere" names a missing entry in
  // the scratch directory and "file" the one written above.
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  // On Linux a path may take 4096 bytes including its final null, so 4096 letters are one too
  // many. The 300-letter name exceeds the usual 255-byte limit for one component while the whole
  // path stays short.
  struct Case {
    std::string path;
    Result<Presence> expected;
  } cases[] = {
      {dir / "file", Presence::Installed},
      {dir / "as_dir/_metadata.json", Presence::Installed},
      {dir / "link", Presence::Installed},
      {dir / "missing", Presence::Missing},
      {dir / "dangling", Presence::Missing},            // links are followed
      {dir / "file/_metadata.json", Presence::Missing}, // a component that is not a directory
      {std::string(4096, 'm'), fail(Error::NameTooLong)},
      {dir / std::string(300, 'n'), fail(Error::NameTooLong)}, // the system's own limit on a component
  };
  for (auto& c : cases) EXPECT_EQ(check_installed(c.path), c.expected) << c.path.substr(0, 80);
}

TEST(CheckInstalled, SearchPermissionRefused) {
  ScratchDir dir;
  // Others may search the scratch directory itself, so the refusal comes from `closed`, whose mode
  // 0700 admits only its owner.
  ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
  std::string path = dir / "closed/_metadata.json";
  int code = testutil::run_unprivileged([&] {
    auto presence = check_installed(path);
    // Installed and Missing both return 0, so a refused search has to surface as an error and not
    // as a missing file.
    return presence ? 0 : testutil::result_code(presence.error());
  });
  EXPECT_EQ(code, testutil::result_code(Error::AccessDenied));
}

} // namespace
} // namespace mendro
