// The self-update of real packed launchers against a loopback HTTPS server of the test's own: a
// version-1 file that the published installer put in place updates itself to version 2 with no
// curl on PATH, runs as version 2, rolls back to version 1 and forward again; and the refusals
// that need no server.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/harness.hpp"
#include "support/update_server.hpp"

namespace mendro::e2e {
namespace {

// The version-1 and version-2 launchers of one release, packed with update settings that name
// the published directory "stable" of a loopback HTTPS server under a CA of the test's own.
class UpdateE2E : public ::testing::Test {
protected:
  void SetUp() override {
    ca_ = testutil::make_test_ca(dir_.path() / "pki");
    www_ = dir_.path() / "www";
    fs::create_directories(www_);
    server_.emplace(std::vector<std::string>{"--root", www_.string(), "--cert", ca_.cert, "--key", ca_.key});
    ASSERT_EQ(run_packer({"keygen", "-o", dir_ / "key"}).exit_status, 0);
    settings_ = {"--update-url", server_->url() + "/stable", "--update-key", dir_ / "key.pub"};
  }

  RunResult run_packer(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    return run(packer_path(), {.args = std::move(args), .env = testutil::environment_with(env)});
  }

  // The launcher of VERSION, for TARGET when given, packed into DIR/NAME.
  fs::path pack_version(const std::string& version, const std::string& name,
                        std::vector<std::string> more = {}) {
    ReleaseShape shape;
    shape.app_version = version;
    const fs::path release = dir_.path() / ("release-" + version);
    if (!fs::exists(release)) make_release_tree(release, shape);
    const fs::path out = dir_.path() / name;
    more.insert(more.end(), settings_.begin(), settings_.end());
    pack(release, out, loader_.image(),
         PackOptions{.app_name = {}, .app_version = version, .erts_version = {}, .options = {},
                     .keep_interpreter = false, .extra_args = more});
    return out;
  }

  // The environment of a user whose PATH has no curl, wget or minisign, trusting the test's CA.
  std::vector<std::string> user_env() const {
    return {"HOME=" + (dir_ / "home"), "PATH=/nonexistent", "SSL_CERT_FILE=" + ca_.ca,
            "STANDIN_RECORD=" + (dir_ / "record")};
  }
  RunResult run_installed(const fs::path& exe, std::vector<std::string> args) const {
    return run(exe, {.args = std::move(args), .env = user_env()});
  }
  std::string version_of(const fs::path& exe) const {
    const auto meta = run_installed(exe, {"maintenance", "meta"}).out;
    const auto at = meta.find("\"app_version\":\"");
    return at == std::string::npos ? meta : meta.substr(at + 15, meta.find('"', at + 15) - at - 15);
  }

  ScratchDir dir_;
  UniqueLoaderCopy loader_{dir_.path()};
  testutil::TestCa ca_;
  fs::path www_;
  std::optional<testutil::UpdateServer> server_;
  std::vector<std::string> settings_;
};

TEST_F(UpdateE2E, InstalledFileUpdatesOverHttpsWithoutCurlAndRollsBack) {
  const fs::path v1 = pack_version("0.1.0", "quarn_cli-x86_64-linux");
  ASSERT_EQ(run_packer({"publish", "--key", dir_ / "key", "--out", (www_ / "first").string(), v1.string()}).exit_status, 0);
  // Version 2 for both targets where this build links aarch64 launchers, published where the
  // embedded URL points.
  fs::rename(v1, dir_.path() / "v1");
  std::vector<std::string> published{pack_version("0.2.0", "quarn_cli-x86_64-linux").string()};
  if (!under_emulation()) {
    try {
      published.push_back(pack_version("0.2.0", "quarn_cli-aarch64-linux", {"--target", "aarch64-linux"}).string());
    } catch (const std::exception&) {
      // This build has no aarch64 launchers.
    }
  }
  std::vector<std::string> publish{"publish", "--key", dir_ / "key", "--out", (www_ / "stable").string()};
  publish.insert(publish.end(), published.begin(), published.end());
  ASSERT_EQ(run_packer(publish).exit_status, 0);

  // The installer of the first publication, with curl, into a directory of the user's. It picks
  // the file of this machine, so under emulation the aarch64 file is put there by hand.
  const fs::path bin = dir_.path() / "bin";
  if (under_emulation()) {
    fs::create_directories(bin);
    fs::copy_file(dir_.path() / "v1", bin / "quarn_cli");
  }
  auto installed = under_emulation() ? RunResult{.pid = -1, .exit_status = 0, .signal = 0, .out = {}, .err = {}}
                                     : run(fs::path("/bin/sh"),
                       {.args = {(www_ / "first/install.sh").string(), "--from", server_->url() + "/first", bin.string()},
                        .env = testutil::environment_with(
                            {{"SSL_CERT_FILE", ca_.ca}, {"CURL_CA_BUNDLE", ca_.ca}, {"HOME", dir_ / "home"}})});
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  const fs::path exe = bin / "quarn_cli";
  ASSERT_EQ(version_of(exe), "0.1.0");

  auto check = run_installed(exe, {"maintenance", "update", "--check", "--json"});
  EXPECT_EQ(check.exit_status, 0) << check.err;
  EXPECT_EQ(check.out, "{\"current\":\"0.1.0\",\"available\":\"0.2.0\",\"updated\":false}\n");
  auto updated = run_installed(exe, {"maintenance", "update"});
  ASSERT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_EQ(updated.err, "");
  EXPECT_NE(updated.out.find("[i] Updated " + exe.string() + " from quarn_cli 0.1.0 to 0.2.0"), std::string::npos)
      << updated.out;
  EXPECT_EQ(version_of(exe), "0.2.0");
  EXPECT_EQ(fs::status(exe).permissions(), fs::status(dir_.path() / "v1").permissions());
  // It runs as version 2: the runtime of the new installation starts.
  auto launched = run_installed(exe, {"hello"});
  EXPECT_EQ(launched.exit_status, 0) << launched.err;
  auto record = read_record(dir_.path() / "record");
  ASSERT_TRUE(record);
  EXPECT_NE(record->env_value("RELEASE_ROOT").value_or("").find("_0.2.0"), std::string::npos);

  auto again = run_installed(exe, {"maintenance", "update", "--json"});
  EXPECT_EQ(again.out, "{\"current\":\"0.2.0\",\"available\":\"0.2.0\",\"updated\":false}\n");
  auto back = run_installed(exe, {"maintenance", "update", "--rollback"});
  ASSERT_EQ(back.exit_status, 0) << back.err;
  EXPECT_EQ(version_of(exe), "0.1.0");
  EXPECT_EQ(testutil::read_file(exe), testutil::read_file(dir_.path() / "v1"));
  auto forward = run_installed(exe, {"maintenance", "update", "--rollback"});
  ASSERT_EQ(forward.exit_status, 0) << forward.err;
  EXPECT_EQ(version_of(exe), "0.2.0");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(bin)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"quarn_cli", "quarn_cli.prev"}));
}

TEST_F(UpdateE2E, RefusesWithAStatusOfItsOwnBeforeFetchingAnything) {
  const fs::path with = pack_version("0.1.0", "with");
  ReleaseShape shape;
  PackedLauncher bare(shape);
  struct Case {
    fs::path exe;
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {bare.exe(), {}, 5, "was packed without update settings"},
      {with, {"--bogus"}, 2, "usage: maintenance update"},
      {with, {"--rollback"}, 1, "there is no earlier version kept to roll back to"},
      {with, {"--rollback", "--check"}, 2, "usage: maintenance update"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"maintenance", "update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_installed(c.exe, args);
    EXPECT_EQ(r.exit_status, c.status) << c.line << ": " << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The calls a warm run of EXE makes (HOME holding its installation), by name, in order.
std::vector<std::string> warm_calls(const fs::path& exe, const fs::path& home, const fs::path& log) {
  const std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/nonexistent", "STANDIN_RECORD=" + (home / "record").string()};
  run(exe, {.args = {}, .env = env}); // the first run installs
  auto traced = run(fs::path("/usr/bin/strace"), {.args = {"-qq", "-o", log.string(), exe.string()}, .env = env});
  EXPECT_EQ(traced.exit_status, 0) << traced.err;
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line.substr(0, line.find('(')));
  return calls;
}

TEST_F(UpdateE2E, UpdateSettingsLeaveTheWarmRunAsItWas) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  if (under_emulation()) GTEST_SKIP() << "under emulation: strace sees qemu's calls, which differ with the file";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "sanitized launchers: the sanitizer's own calls differ from run to run";
#endif
  const fs::path with = pack_version("0.1.0", "with");
  ReleaseShape shape;
  PackedLauncher without(shape);
  // No read of the update state, no socket, no other call: the same calls in the same order.
  const auto calls_with = warm_calls(with, dir_.path() / "home-with", dir_.path() / "with.trace");
  const auto calls_without = warm_calls(without.exe(), dir_.path() / "home-without", dir_.path() / "without.trace");
  EXPECT_EQ(calls_with, calls_without);
  EXPECT_EQ(std::count(calls_with.begin(), calls_with.end(), "socket"), 0);
}

} // namespace
} // namespace mendro::e2e
