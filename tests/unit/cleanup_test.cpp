#include "install/cleanup.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "install/cleanup_lines.hpp"
#include "install/installation.hpp"
#include "install/unpack.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::CapturedFd;
using testutil::EnvBlock;
using testutil::exists_no_follow;
using testutil::ScratchDir;
using testutil::write_file;

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string metadata_text(std::string_view app, std::string_view version, std::string_view erts = "16.1.2") {
  std::string text = R"({"app_name":")";
  text.append(app).append(R"(","kel_version":"0.15.2","kel_build_arguments":[],"app_version":")");
  text.append(version).append(R"(","options":"","erts_version":")").append(erts).append(R"("})");
  return text;
}

// An installation directory with a little tree in it and its metadata file.
void installation(const std::string& path, std::string_view app, std::string_view version,
                  std::string_view erts = "16.1.2") {
  // mkdir creates one level only, so the parent must exist. A failed ASSERT leaves just this
  // helper, and the calling test carries on.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((path + "/lib").c_str(), 0755), 0);
  write_file(path + "/lib/code.beam", "beam");
  // A read-only file must not stop a removal: unlinking needs write permission on the directory,
  // not on the file.
  write_file(path + "/lib/COOKIE", "c", std::filesystem::perms(0444));
  write_file(path + "/_metadata.json", metadata_text(app, version, erts));
}

std::vector<std::string> sorted_lines(const std::string& text) {
  auto lines = testutil::lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The members initialise in declaration order and build on one another: base needs scratch, and
// running needs base. Keep that order. The constructor uses EXPECT because a failed ASSERT returns
// from the function, which gtest does not allow in a constructor.
struct Base {
  ScratchDir scratch;
  std::string base = scratch / ".mendro";
  EnvBlock env{"XDG_DATA_HOME=" + scratch.str()};
  InstallDir running = install_dir_at(base, "quarn_cli_erts-16.1.2_0.1.0");
  Base() { EXPECT_EQ(::mkdir(base.c_str(), 0755), 0); }
  std::string operator/(std::string_view name) const { return base + "/" + std::string(name); }
};

// What one cleanup returned and wrote, kept together so that tests can unpack it with a structured
// binding.
struct Scan {
  Outcome<> result;
  std::string out, err;
};

// Both captures are finished before the function returns, so the callers' assertions print to the
// real descriptors and not into the captured text.
Scan scan(const Base& b) {
  CapturedFd out(1);
  CapturedFd err(2);
  CleanupLines lines;
  auto result = remove_older_versions(b.running, lines);
  std::string e = err.finish();
  return {result, out.finish(), e};
}

TEST(RemoveOlderVersions, RemovesOnlyLowerVersionsOfTheSameApplication) {
  Base b;
  installation(b.running.path, "quarn_cli", "0.1.0");
  installation(b / "quarn_cli_erts-16.1.2_0.0.9", "quarn_cli", "0.0.9");
  installation(b / "quarn_cli_erts-16.1.2_0.1.0-rc.1", "quarn_cli", "0.1.0-rc.1");
  installation(b / "quarn_cli_erts-16.1.2_0.2.0", "quarn_cli", "0.2.0");
  installation(b / "quarn_cli_erts-15.0_0.1.0", "quarn_cli", "0.1.0", "15.0");
  installation(b / "quarn_cli_erts-16.1.2_0.1.0+other", "quarn_cli", "0.1.0+other");
  installation(b / "other_app_erts-16.1.2_0.0.1", "other_app", "0.0.1");
  // The directory's name means nothing: only its metadata does.
  installation(b / "misleading_name_9.9.9", "quarn_cli", "0.0.1");
  ASSERT_EQ(::mkdir((b / "no_metadata").c_str(), 0755), 0);
  write_file(b / "stray-file", "x");
  write_file(b / (b.running.name + ".lock"), "");
  write_file(b / "quarn_cli_erts-16.1.2_0.0.9.lock", "");
  installation(b.scratch / "outside_old", "quarn_cli", "0.0.2");
  // What killed unpackings left: an older version's goes with its installation; a newer one's may
  // be an unpacking under way.
  installation(b / ".stage-quarn_cli_erts-16.1.2_0.0.9", "quarn_cli", "0.0.9");
  installation(b / ".stage-quarn_cli_erts-16.1.2_0.2.0", "quarn_cli", "0.2.0");
  ASSERT_EQ(::symlink((b.scratch / "outside_old").c_str(), (b / "link-to-old").c_str()), 0);

  auto [result, out, err] = scan(b);
  ASSERT_TRUE(result);
  EXPECT_EQ(out, "");
  EXPECT_EQ(sorted_lines(err), (std::vector<std::string>{
                                   "[l] Uninstalled older version (v0.0.1)",
                                   "[l] Uninstalled older version (v0.0.9)",
                                   "[l] Uninstalled older version (v0.1.0-rc.1)",
                                   "error: Failed to load the metadata file: " + (b / "no_metadata/_metadata.json"),
                               }));
  for (auto gone : {"quarn_cli_erts-16.1.2_0.0.9", "quarn_cli_erts-16.1.2_0.1.0-rc.1", "misleading_name_9.9.9",
                    "quarn_cli_erts-16.1.2_0.0.9.lock", ".stage-quarn_cli_erts-16.1.2_0.0.9"})
    EXPECT_FALSE(exists_no_follow(b / gone)) << gone;
  for (auto kept : {"quarn_cli_erts-16.1.2_0.1.0", "quarn_cli_erts-16.1.2_0.2.0", "quarn_cli_erts-15.0_0.1.0",
                    "quarn_cli_erts-16.1.2_0.1.0+other", "other_app_erts-16.1.2_0.0.1", "no_metadata", "stray-file",
                    "link-to-old", "quarn_cli_erts-16.1.2_0.1.0.lock", ".stage-quarn_cli_erts-16.1.2_0.2.0"})
    EXPECT_TRUE(exists_no_follow(b / kept)) << kept;
  EXPECT_TRUE(exists_no_follow(b.scratch / "outside_old/_metadata.json")) << "a link is passed over";

  // Nothing older left: the next scan is silent but for the directory without metadata.
  auto again = scan(b);
  EXPECT_TRUE(again.result);
  EXPECT_EQ(again.err, "error: Failed to load the metadata file: " + (b / "no_metadata/_metadata.json") + "\n");
}

// The kernel ends the comm file with a newline, which has to go before the name is put inside the
// expected line.
std::string comm_of(pid_t pid) {
  std::string comm = testutil::read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A runtime holds its installation's lock shared for as long as it lives (and a launcher from its
// presence test on); an unpacking, a replacement or another cleanup holds it exclusively. Such an
// older installation stays: one in use with a line that names who uses it, the others silently.
// The first run once the lock is free removes it.
TEST(RemoveOlderVersions, PassesOverAnInstallationWhoseLockIsHeld) {
  Base b;
  installation(b.running.path, "quarn_cli", "0.1.0");
  // The second directory stands for an unpacking under way: it is locked exclusively and has no
  // metadata yet.
  const std::string older = b / "quarn_cli_erts-16.1.2_0.0.9", unpacking = b / "quarn_cli_erts-16.1.2_0.0.8";
  installation(older, "quarn_cli", "0.0.9");
  ASSERT_EQ(::mkdir(unpacking.c_str(), 0755), 0); // no metadata file yet
  const std::string in_use_line = "[l] Kept older version (v0.0.9): in use by process " + std::to_string(::getpid()) +
                                  " (" + comm_of(::getpid()) + "); the first run after it ends uninstalls it\n";
  // Both locks are released at the end of each round, so the next round can take the same
  // installation with the other kind.
  for (LockKind kind : {LockKind::Shared, LockKind::Exclusive}) {
    SCOPED_TRACE(kind == LockKind::Shared ? "shared" : "exclusive");
    // The scan runs in this same process and still finds the lock taken, since the lock belongs to
    // the open file and not to the process.
    auto in_use = lock_installation(testutil::install_dir_of(older), kind, LockWait::Wait);
    auto being_unpacked = lock_installation(testutil::install_dir_of(unpacking), LockKind::Exclusive, LockWait::Wait);
    ASSERT_TRUE(in_use.fd && being_unpacked.fd);
    auto s = scan(b);
    ASSERT_TRUE(s.result);
    EXPECT_EQ(s.out, "");
    // Under the shared lock only the line for 0.0.9 appears. The locked directory without metadata
    // gives no error line, although it does in the scan after the loop, when its lock is free.
    EXPECT_EQ(s.err, kind == LockKind::Shared ? in_use_line : "");
    EXPECT_TRUE(exists_no_follow(older + "/_metadata.json"));
  }
  auto s = scan(b);
  ASSERT_TRUE(s.result);
  EXPECT_FALSE(exists_no_follow(older));
  EXPECT_FALSE(exists_no_follow(older + ".lock"));
  EXPECT_EQ(sorted_lines(s.err),
            (std::vector<std::string>{"[l] Uninstalled older version (v0.0.9)",
                                      "error: Failed to load the metadata file: " + unpacking + "/_metadata.json"}));
}

// A process that the runtime started with its descriptors, and that outlived it, holds the lock
// still: the installation stays, and the line names that process and the ended runtime.
TEST(RemoveOlderVersions, NamesAChildThatOutlivedItsRuntime) {
  Base b;
  installation(b.running.path, "quarn_cli", "0.1.0");
  const std::string older = b / "quarn_cli_erts-16.1.2_0.0.9";
  installation(older, "quarn_cli", "0.0.9");
  auto lock = lock_installation(testutil::install_dir_of(older), LockKind::Shared, LockWait::Wait);
  ASSERT_TRUE(lock.fd);
  // The pipe is a start signal: the parent's read returns once every write end is closed, its own
  // and the child's.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(ready[1]); // tells the parent it runs
    // The child must never return into gtest, so it sleeps until it is killed.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  (void)::read(ready[0], &byte, 1);
  ::close(ready[0]);
  // The lock stays held because the child's inherited descriptor refers to the same open file.
  lock = InstallLock(); // the taker lets its descriptor go; the child's copy holds the lock

  // The child is killed and reaped right after this scan and before any assertion. A failing
  // assertion therefore leaves no process behind, and the lock is free when the second scan
  // starts.
  auto s = scan(b);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(s.result);
  // A forked child keeps its parent's comm, so this process's own name is the one expected for the
  // child.
  EXPECT_EQ(s.err, "[l] Kept older version (v0.0.9): in use by process " + std::to_string(child) + " (" +
                       comm_of(::getpid()) + "), which the runtime (process " + std::to_string(::getpid()) +
                       ") started and left running; the first run after it ends uninstalls it\n");
  EXPECT_TRUE(exists_no_follow(older + "/_metadata.json"));

  s = scan(b);
  EXPECT_EQ(s.err, "[l] Uninstalled older version (v0.0.9)\n");
}

TEST(RemoveOlderVersions, OnlyTheRunningInstallationPrintsNothing) {
  Base b;
  installation(b.running.path, "quarn_cli", "0.1.0");
  auto [result, out, err] = scan(b);
  EXPECT_TRUE(result);
  EXPECT_EQ(out + err, "");
}

TEST(RemoveOlderVersions, UnparsableOwnMetadataRemovesNothing) {
  Base b;
  installation(b.running.path, "quarn_cli", "0.1.0");
  // The older installation beside it is intact, but without a readable version of its own the
  // cleanup has nothing to compare it with.
  write_file(b.running.metadata_path, "{not json");
  installation(b / "quarn_cli_erts-16.1.2_0.0.9", "quarn_cli", "0.0.9");
  auto [result, out, err] = scan(b);
  // Unparsable own metadata is reported in two lines and still counts as success.
  EXPECT_TRUE(result);
  EXPECT_EQ(err,
            "error: Error when parsing metadata: SyntaxError\n"
            "error: Failed to parse metadata file: " +
                b.running.metadata_path + "\n");
  EXPECT_TRUE(exists_no_follow(b / "quarn_cli_erts-16.1.2_0.0.9/_metadata.json"));
}

TEST(RemoveOlderVersions, Failures) {
  {
    Base b;
    installation(b.running.path, "quarn_cli", "0.1.0");
    // A candidate whose metadata file is a directory: an error of the loader, not absent.
    ASSERT_EQ(::mkdir((b / "odd").c_str(), 0755), 0);
    // Opening a directory works and reading it fails, so this takes another path than a missing
    // file, which costs only a line: the whole run ends with the error.
    ASSERT_EQ(::mkdir((b / "odd/_metadata.json").c_str(), 0755), 0);
    EXPECT_EQ(scan(b).result.error().error, Error::IsDir);
  }
  {
    Base b;
    // The base is still empty here, as rmdir requires, because no installation was created in it.
    ASSERT_EQ(::rmdir(b.base.c_str()), 0);
    EXPECT_EQ(scan(b).result.error().error, Error::FileNotFound);
  }
}

TEST(RemoveOlderVersions, UnremovableOlderInstallationStopsTheRun) {
  Base b;
  installation(b.running.path, "quarn_cli", "0.1.0");
  std::string old = b / "quarn_cli_erts-16.1.2_0.0.9";
  installation(old, "quarn_cli", "0.0.9");
  ASSERT_EQ(::mkdir((old + "/ro").c_str(), 0755), 0);
  write_file(old + "/ro/stuck", "");
  // Nobody but a privileged user can unlink a file in a directory without write permission, so the
  // tree under old cannot be removed completely.
  ASSERT_EQ(::chmod((old + "/ro").c_str(), 0555), 0);
  // mkdtemp creates the directory with mode 0700, which would keep the unprivileged user from even
  // reaching the base.
  ASSERT_EQ(::chmod(b.scratch.str().c_str(), 0755), 0);
  // The unprivileged user owns the directories, so the mode 0555 on ro is the one obstacle and not
  // the ownership.
  for (auto p : {b.base, old, old + "/lib", old + "/lib/code.beam", old + "/lib/COOKIE", old + "/ro"})
    ASSERT_EQ(::chown(p.c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0) << p;

  // The outcome comes back as an integer, so the error is compared through the same result_code
  // mapping.
  int code = testutil::run_unprivileged([&] {
    CapturedFd err(2);
    CleanupLines lines;
    return testutil::result_code(remove_older_versions(b.running, lines));
  });
  EXPECT_EQ(code, testutil::result_code(Error::AccessDenied));
  EXPECT_TRUE(exists_no_follow(old + "/ro/stuck"));
  EXPECT_TRUE(exists_no_follow(b.running.metadata_path));
}

} // namespace
} // namespace mendro
