// The self-update of real packed launchers against a loopback HTTPS server of the test's own: a
// version-1 file that the published installer put in place updates itself to version 2 with no
// curl on PATH, runs as version 2, rolls back to version 1 and forward again; and the refusals
// that need no server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <sstream>

#include "e2e/harness.hpp"
#include "support/update_server.hpp"

namespace mendro::e2e {
namespace {

// TEXT, a state file's, with the line "available VERSION" in place of the one there.
std::string with_available(std::string text, const std::string& version) {
  if (const auto at = text.find("available "); at != std::string::npos) text.erase(at);
  return text + "available " + version + "\n";
}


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

  // The launcher of VERSION, for TARGET when given, packed into DIR/NAME (NAME may lie in a
  // subdirectory); with SETTINGS in place of the update settings of the channel "stable".
  fs::path pack_version(const std::string& version, const std::string& name,
                        std::vector<std::string> more = {}, std::optional<std::vector<std::string>> settings = {}) {
    ReleaseShape shape;
    shape.app_version = version;
    const fs::path release = dir_.path() / ("release-" + version);
    if (!fs::exists(release)) make_release_tree(release, shape);
    const fs::path out = dir_.path() / name;
    fs::create_directories(out.parent_path());
    const auto& chosen = settings ? *settings : settings_;
    more.insert(more.end(), chosen.begin(), chosen.end());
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
  RunResult update(const fs::path& exe, std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"maintenance", "update"});
    return run_installed(exe, std::move(args));
  }
  // The launchers LAUNCHERS published into www/DIR with MORE (such as --sequence).
  void publish(const std::string& dir, const std::vector<fs::path>& launchers, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"publish", "--key", dir_ / "key", "--out", (www_ / dir).string()};
    args.insert(args.end(), more.begin(), more.end());
    for (const auto& l : launchers) args.push_back(l.string());
    auto published = run_packer(args);
    ASSERT_EQ(published.exit_status, 0) << published.err;
  }
  // A copy of LAUNCHER as bin/NAME/quarn_cli, in a directory of its own.
  fs::path installed(const fs::path& launcher, const std::string& name) const {
    const fs::path bin = dir_.path() / "bin" / name;
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::copy_file(launcher, bin / "quarn_cli");
    return bin / "quarn_cli";
  }
  fs::path base() const { return dir_.path() / "home/.local/share/.mendro"; }
  // The update state of the application's channel CHANNEL, as its file holds it.
  fs::path state_file(const std::string& channel = "stable") const { return base() / ("quarn_cli@" + channel + ".update"); }
  std::string state_text(const std::string& channel = "stable") const {
    return fs::exists(state_file(channel)) ? testutil::read_file(state_file(channel)) : std::string("(none)");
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
  // What the check found is kept for the notice of a CLI, until the update installs it.
  EXPECT_NE(state_text().find("\navailable 0.2.0\n"), std::string::npos) << state_text();
  auto updated = run_installed(exe, {"maintenance", "update"});
  ASSERT_EQ(updated.exit_status, 0) << updated.err;
  EXPECT_EQ(updated.err, "");
  EXPECT_NE(updated.out.find("[i] Updated " + exe.string() + " from quarn_cli 0.1.0 to 0.2.0"), std::string::npos)
      << updated.out;
  EXPECT_EQ(version_of(exe), "0.2.0");
  EXPECT_EQ(state_text().find("available"), std::string::npos) << state_text();
  EXPECT_EQ(fs::status(exe).permissions(), fs::status(dir_.path() / "v1").permissions());
  // It runs as version 2: the runtime of the new installation starts.
  auto launched = run_installed(exe, {"hello"});
  EXPECT_EQ(launched.exit_status, 0) << launched.err;
  auto record = read_record(dir_.path() / "record");
  ASSERT_TRUE(record);
  EXPECT_NE(record->env_value("RELEASE_ROOT").value_or("").find("_0.2.0"), std::string::npos);

  auto again = run_installed(exe, {"maintenance", "update", "--json"});
  EXPECT_EQ(again.out, "{\"current\":\"0.2.0\",\"available\":\"0.2.0\",\"updated\":false}\n");
  // A notice that found 0.2.0 while 0.1.0 ran has nothing to say once 0.2.0 runs, nor after a
  // rollback, which the user chose.
  testutil::write_file(state_file(), with_available(state_text(), "0.2.0"));
  auto back = run_installed(exe, {"maintenance", "update", "--rollback"});
  ASSERT_EQ(back.exit_status, 0) << back.err;
  EXPECT_EQ(state_text().find("available"), std::string::npos) << state_text();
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

TEST_F(UpdateE2E, EachChannelKeepsItsOwnFloorAndAnEarlierReleasesStateStillGuardsIt) {
  const std::vector<std::string> beta{"--update-url", server_->url() + "/beta", "--update-key", dir_ / "key.pub",
                                      "--update-channel", "beta"};
  const fs::path stable1 = pack_version("0.1.0", "stable1"), beta1 = pack_version("0.1.0", "beta1", {}, beta);
  publish("stable", {pack_version("0.2.0", "stable/quarn_cli-x86_64-linux")}, {"--sequence", "100"});
  publish("beta", {pack_version("0.2.0", "beta/quarn_cli-x86_64-linux", {}, beta)}, {"--sequence", "200"});
  const std::string offered = "{\"current\":\"0.1.0\",\"available\":\"0.2.0\",\"updated\":false";
  // One user: the beta launcher accepts sequence 200, and the stable one still takes its 100.
  for (const auto& exe : {beta1, stable1}) {
    auto r = update(exe, {"--check", "--json"});
    EXPECT_EQ(r.exit_status, 0) << exe << ": " << r.err;
    EXPECT_EQ(r.out, offered + "}\n") << exe;
  }
  EXPECT_NE(state_text("beta").find("sequence 200\n"), std::string::npos) << state_text("beta");
  EXPECT_NE(state_text("stable").find("sequence 100\n"), std::string::npos) << state_text("stable");
  // The other channel's manifest is refused, and what it offered is said.
  auto other = update(stable1, {"--check", "--json", "--from", server_->url() + "/beta"});
  EXPECT_EQ(other.exit_status, 1) << other.err;
  EXPECT_EQ(other.out, offered + ",\"problem\":\"another channel's manifest\"}\n");

  // The state of an earlier release, one floor for all channels, is the floor of every channel
  // that has no state of its own yet; its notice's version may be another channel's, and is not taken.
  const fs::path earlier = base() / "quarn_cli.update";
  struct Case {
    std::string floor, out;
    int status;
  };
  const Case cases[] = {
      {"150", offered + ",\"problem\":\"a replayed manifest\"}\n", 1},
      {"50", offered + "}\n", 0},
  };
  for (const auto& c : cases) {
    fs::remove(state_file());
    const std::string old_state = "mendro update state 1\nsequence " + c.floor + "\nchecked 7\navailable 9.9.9\n";
    testutil::write_file(earlier, old_state);
    auto r = update(stable1, {"--check", "--json"});
    EXPECT_EQ(r.exit_status, c.status) << c.floor << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.floor;
    EXPECT_EQ(testutil::read_file(earlier), old_state) << "the earlier release's file is its own";
  }
  EXPECT_NE(state_text().find("sequence 100\n"), std::string::npos) << state_text();
  EXPECT_NE(state_text().find("available 0.2.0\n"), std::string::npos) << state_text();
}

// Two updates of one file close together: the one that started from version 1 reads its manifest
// (a FIFO, which holds it) only after the other has put version 2 in place, and then stops: it
// would otherwise keep version 2 as the previous file and lose version 1.
TEST_F(UpdateE2E, AnUpdateWhoseFileWasReplacedMeanwhileStops) {
  const fs::path v1 = pack_version("0.1.0", "v1");
  publish("stable", {pack_version("0.2.0", "quarn_cli-x86_64-linux")});
  const fs::path exe = installed(v1, "raced");
  const fs::path copy = dir_.path() / "copy";
  fs::copy(www_ / "stable", copy);
  const std::string manifest = testutil::read_file(copy / "manifest.json");
  fs::remove(copy / "manifest.json");
  ASSERT_EQ(::mkfifo((copy / "manifest.json").c_str(), 0600), 0);

  auto late = std::async(std::launch::async, [&] { return update(exe, {"--from", copy.string()}); });
  // Whatever happens, the FIFO's end lets the late update go on.
  struct Writer {
    int fd = -1;
    ~Writer() {
      if (fd >= 0) ::close(fd);
    }
  } writer;
  const auto ended = [&] { return late.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(wait_until(
      [&] { return (writer.fd = ::open((copy / "manifest.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
      ended))
      << "the late update did not open its manifest";
  auto first = update(exe);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_EQ(::write(writer.fd, manifest.data(), manifest.size()), static_cast<ssize_t>(manifest.size()));
  ::close(writer.fd);
  writer.fd = -1;
  const auto r = late.get();
  EXPECT_EQ(r.exit_status, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("[!] " + exe.string() + " was replaced by another update meanwhile"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(version_of(exe), "0.2.0");
  EXPECT_TRUE(testutil::read_file(exe.string() + ".prev") == testutil::read_file(v1)) << "version 1 is lost";
}

// What the update could not keep, it says; the file itself is replaced either way.
TEST_F(UpdateE2E, SaysWhatItCouldNotKeep) {
  const fs::path v1 = pack_version("0.1.0", "v1");
  publish("stable", {pack_version("0.2.0", "quarn_cli-x86_64-linux")});
  struct Case {
    std::string name;
    std::function<void(const fs::path& exe)> arrange;
    std::string out_has, err_has; // ERR_HAS empty: nothing on standard error
  };
  const Case cases[] = {
      {"no room for the previous file",
       [](const fs::path& exe) { fs::create_directories(exe.string() + ".prev/in-the-way"); },
       "the previous file could not be kept beside it, so `maintenance update --rollback` cannot bring it back", ""},
      {"a state that cannot be written",
       [this](const fs::path&) { fs::create_directories(state_file() / "in-the-way"); },
       "`maintenance update --rollback` brings it back", "[!] the update's state could not be written to " +
                                                             state_file().string()},
  };
  for (const auto& c : cases) {
    const fs::path exe = installed(v1, c.name);
    c.arrange(exe);
    auto r = update(exe);
    EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(version_of(exe), "0.2.0") << c.name;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.name << ": " << r.out;
    if (c.err_has.empty()) EXPECT_EQ(r.err, "") << c.name;
    else {
      EXPECT_TRUE(r.err.starts_with(c.err_has)) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
    fs::remove_all(state_file());
  }
}

// A running version that is no semantic version (the packer takes any) cannot be ordered against
// the offered one: nothing is installed without --allow-downgrade.
TEST_F(UpdateE2E, AVersionThatCannotBeOrderedInstallsOnlyWhenAsked) {
  publish("stable", {pack_version("0.2.0", "quarn_cli-x86_64-linux")});
  const fs::path exe = installed(pack_version("2024.1", "odd"), "odd");
  auto r = update(exe, {"--json"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("2024.1 is not a semantic version"), std::string::npos) << r.err;
  EXPECT_EQ(version_of(exe), "2024.1");
  r = update(exe, {"--allow-downgrade"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(version_of(exe), "0.2.0");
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
