#include "install/loader_switch.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "format/loader_path.hpp"
#include "install/interpreter_paths.hpp"
#include "support/elf.hpp"
#include "support/files.hpp"
#include "support/xz.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

namespace fs = std::filesystem;
using testutil::executable_naming;
using testutil::interpreter_of;
using testutil::read_file;
using testutil::ScratchDir;
using testutil::write_file;

struct stat status_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

// Names of temporary files ("<name>.tmp-<digits>") anywhere below ROOT.
std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& name : testutil::tree(root))
    if (name.find(".tmp-") != std::string::npos) found.push_back(name);
  return found;
}

TEST(PointExecutablesAt, OnlyExecutablesThatNameTheOldPathAndEachFileKeepsItsMode) {
  ScratchDir dir;
  const std::string root = dir / "tree", from = "/tmp/libc-musl-old.so", to = dir / "tree/libc-musl-old.so";
  struct Entry {
    std::string path, content;
    mode_t mode;
    bool rewritten;
  } entries[] = {
      {"erts/bin/erlexec", executable_naming(from), 0755, true},
      {"erts/bin/read-only", executable_naming(from, 100), 0555, true},
      {"lib/app/priv/deep/port", executable_naming(from, 70000, /*slot_late=*/true), 0750, true},
      {"lib/app/priv/not-executable", executable_naming(from), 0644, true}, // the unpacking does the same
      {"erts/bin/names-another", executable_naming("/usr/lib/ld-musl.so"), 0755, false},
      {"erts/bin/names-a-longer-path", executable_naming(from + "x"), 0755, false},
      {"bin/script", "#!/bin/sh\n" + from + "\n", 0755, false},
      {"lib/short", "\177EL", 0644, false},
      {"lib/app/ebin/app.beam", std::string(3000, 'b'), 0644, false},
  };
  for (const auto& e : entries) write_file(root + "/" + e.path, e.content, fs::perms(e.mode));
  // A link is not followed: what it names outside the tree stays as it is.
  write_file(dir / "outside", executable_naming(from), fs::perms(0755));
  fs::create_symlink(dir / "outside", root + "/bin/link");
  // A program running from a file keeps the file it started from.
  const int running = ::open((root + "/erts/bin/erlexec").c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  std::vector<struct stat> before;
  for (const auto& e : entries) before.push_back(status_of(root + "/" + e.path));

  EXPECT_EQ(point_executables_at(root, from, to), 4u);
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    const auto& e = entries[i];
    SCOPED_TRACE(e.path);
    const std::string path = root + "/" + e.path;
    const struct stat after = status_of(path);
    EXPECT_EQ(after.st_mode & 07777, e.mode);
    if (!e.rewritten) {
      EXPECT_EQ(after.st_ino, before[i].st_ino);
      EXPECT_EQ(read_file(path), e.content);
      continue;
    }
    EXPECT_NE(after.st_ino, before[i].st_ino) << "written beside and renamed";
    const std::string now = read_file(path);
    EXPECT_EQ(interpreter_of(now), to);
    // Only the slot changed.
    std::string expected = e.content;
    const auto at = expected.find(from);
    expected.replace(at, to.size(), to);
    EXPECT_EQ(now, expected);
  }
  EXPECT_EQ(read_file(dir / "outside"), executable_naming(from));
  EXPECT_EQ(temporaries(root), std::vector<std::string>{});
  std::string old(executable_naming(from).size(), '\0');
  ASSERT_EQ(::pread(running, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
  EXPECT_EQ(interpreter_of(old), from);
  ::close(running);

  // Once done, a second pass finds nothing more to do.
  EXPECT_EQ(point_executables_at(root, from, to), 0u);
}

// A stand-in loader image, its carried form and the paths a switch uses, around an installation
// of one executable naming the shared path.
struct SwitchFixture {
  static constexpr std::string_view kImage = "\177ELF a stand-in for the loader";
  ScratchDir scratch;
  std::string xz = testutil::xz_forge::xz(kImage);
  LoaderImage image{xz, kImage.size()};
  std::string shared = scratch / fs::path(loader_path::for_digest(sha256_hex(kImage))).filename().string();
  InstallDir dir = install_dir_at(scratch / ".mendro", "quarn_cli_erts-16.1.2_0.1.0");
  std::string own = dir.path + "/" + fs::path(shared).filename().string();
  std::string erlexec = dir.path + "/erts-16.1.2/bin/erlexec";

  SwitchFixture() {
    write_file(erlexec, executable_naming(shared), fs::perms(0755));
    write_file(dir.metadata_path, "{}");
  }
  std::string record() const { return read_file(dir.path + "/_loader"); }
  bool has_record() const { return testutil::exists_no_follow(dir.path + "/_loader"); }
};

TEST(SwitchToOwnLoader, TheOwnLoaderFirstThenTheExecutablesThenTheRecord) {
  SwitchFixture f;
  write_file(f.erlexec + ".tmp-0123456789abcdef", "what a killed switch left", fs::perms(0600));
  // Run by root with a narrow umask, the switch still leaves what other users read readable.
  testutil::ScopedUmask narrow(077);
  auto switched = switch_to_own_loader(f.dir, f.image, f.shared);
  ASSERT_TRUE(switched);
  EXPECT_TRUE(*switched);
  EXPECT_EQ(read_file(f.own), f.kImage);
  EXPECT_EQ(interpreter_of(read_file(f.erlexec)), f.own);
  EXPECT_EQ(f.record(), f.own);
  EXPECT_EQ(status_of(f.dir.path + "/_loader").st_mode & 07777, 0644u);
  EXPECT_EQ(status_of(f.own).st_mode & 0777, 0755u);
  EXPECT_EQ(temporaries(f.dir.path), std::vector<std::string>{});
  EXPECT_FALSE(testutil::exists_no_follow(f.shared)) << "the shared path is not made";

  // A launcher that waited while another one switched finds it done.
  const auto erlexec_before = status_of(f.erlexec);
  switched = switch_to_own_loader(f.dir, f.image, f.shared);
  ASSERT_TRUE(switched);
  EXPECT_FALSE(*switched);
  EXPECT_EQ(status_of(f.erlexec).st_ino, erlexec_before.st_ino);
}

// Each step of the switch is whole on its own: a run killed after any of them leaves what the next
// run completes.
TEST(SwitchToOwnLoader, CompletesWhatAKilledSwitchLeft) {
  struct Case {
    const char* name;
    std::function<void(SwitchFixture&)> left;
  } cases[] = {
      {"killed before anything", [](SwitchFixture&) {}},
      {"after the own loader", [](SwitchFixture& f) { write_file(f.own, f.kImage, fs::perms(01755)); }},
      {"after the executables",
       [](SwitchFixture& f) {
         write_file(f.own, f.kImage, fs::perms(01755));
         write_file(f.erlexec, executable_naming(f.own), fs::perms(0755));
       }},
      {"the own loader removed since",
       [](SwitchFixture& f) { write_file(f.erlexec, executable_naming(f.own), fs::perms(0755)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchFixture f;
    c.left(f);
    auto ready = ready_installed_loader(f.dir, f.image, f.shared, f.shared);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->own_path, f.own);
    ASSERT_TRUE(ready->switched_from);
    EXPECT_EQ(ready->switched_from->cause, Cause::InterpreterMissing);
    EXPECT_EQ(ready->switched_from->path, f.shared);
    EXPECT_EQ(read_file(f.own), f.kImage);
    EXPECT_EQ(interpreter_of(read_file(f.erlexec)), f.own);
    EXPECT_EQ(f.record(), f.own);
  }
}

// What stands at the shared path decides: a file that serves is used, anything else is neither
// used nor touched and the installation switches.
TEST(ReadyInstalledLoader, SwitchesOnlyWhenTheSharedFileCannotServe) {
  struct Case {
    const char* name;
    std::function<void(SwitchFixture&)> place;
    std::optional<Cause> switched; // nothing: the shared file serves
  } cases[] = {
      {"the shared file as it should be", [](SwitchFixture& f) { write_file(f.shared, f.kImage, fs::perms(01755)); },
       std::nullopt},
      {"missing", [](SwitchFixture&) {}, Cause::InterpreterMissing},
      {"another user's file with the right bytes",
       [](SwitchFixture& f) {
         write_file(f.shared, f.kImage, fs::perms(0755));
         ASSERT_EQ(::chown(f.shared.c_str(), 12345, 12345), 0);
       },
       Cause::OtherOwner},
      {"a link to the right bytes",
       [](SwitchFixture& f) {
         write_file(f.scratch / "elsewhere", f.kImage, fs::perms(0755));
         fs::create_symlink(f.scratch / "elsewhere", f.shared);
       },
       Cause::OtherOwner},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchFixture f;
    c.place(f);
    const auto shared_before = status_of(f.shared);
    const std::string erlexec_before = read_file(f.erlexec);
    auto ready = ready_installed_loader(f.dir, f.image, f.shared, f.shared);
    ASSERT_TRUE(ready) << (ready ? "" : error_name(ready.error().error));
    const auto shared_after = status_of(f.shared);
    EXPECT_EQ(shared_after.st_ino, shared_before.st_ino) << "the shared path is never made or replaced here";
    EXPECT_EQ(shared_after.st_uid, shared_before.st_uid);
    if (!c.switched) {
      EXPECT_EQ(ready->own_path, "");
      EXPECT_FALSE(ready->switched_from);
      EXPECT_EQ(read_file(f.erlexec), erlexec_before);
      EXPECT_FALSE(f.has_record());
      continue;
    }
    EXPECT_EQ(ready->own_path, f.own);
    ASSERT_TRUE(ready->switched_from);
    EXPECT_EQ(ready->switched_from->cause, *c.switched);
    EXPECT_EQ(interpreter_of(read_file(f.erlexec)), f.own);
    EXPECT_EQ(f.record(), f.own);
    // Later runs go by the record, and say nothing more.
    ready = ready_installed_loader(f.dir, f.image, f.own, f.shared);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->own_path, "");
    EXPECT_FALSE(ready->switched_from);
  }
}

TEST(ReadyInstalledLoader, ADamagedImageSwitchesNothing) {
  SwitchFixture f;
  std::string damaged = std::string(f.kImage);
  damaged[6] ^= 1;
  const std::string damaged_xz = testutil::xz_forge::xz(damaged);
  LoaderImage image(damaged_xz, damaged.size());
  auto ready = ready_installed_loader(f.dir, image, f.shared, f.shared);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().error, Error::CorruptedData);
  EXPECT_EQ(interpreter_of(read_file(f.erlexec)), f.shared);
  EXPECT_FALSE(testutil::exists_no_follow(f.own));
  EXPECT_FALSE(f.has_record());
}

// An installation this user may not change (root's, used from a base root shared): a missing
// shared file is put back as before, and the installation stays as it is.
TEST(ReadyInstalledLoader, AnInstallationThisUserMayNotChangeGetsTheSharedFileBack) {
  SwitchFixture f;
  ASSERT_EQ(::chmod(f.scratch.str().c_str(), 01777), 0);
  const std::string erlexec_before = read_file(f.erlexec);
  const int code = testutil::run_unprivileged([&] {
    auto ready = ready_installed_loader(f.dir, f.image, f.shared, f.shared);
    if (!ready) return testutil::result_code(ready.error().error);
    return ready->own_path.empty() && !ready->switched_from ? 0 : 99;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(f.shared), f.kImage);
  EXPECT_EQ(status_of(f.shared).st_uid, testutil::kUnprivilegedId);
  EXPECT_EQ(read_file(f.erlexec), erlexec_before);
  EXPECT_FALSE(testutil::exists_no_follow(f.own));

  // Another user's file there: nothing can serve, and the lines say why at each path.
  ASSERT_EQ(::chown(f.shared.c_str(), 12345, 12345), 0);
  const int refused = testutil::run_unprivileged([&] {
    auto ready = ready_installed_loader(f.dir, f.image, f.shared, f.shared);
    if (ready) return 98;
    const auto& problems = ready.error().problems;
    const bool said = problems.size() == 2 && problems[0].path == f.shared && problems[0].cause == Cause::OtherOwner &&
                      problems[1].path == f.own;
    return said ? testutil::result_code(ready.error().error) : 97;
  });
  EXPECT_EQ(refused, testutil::result_code(Error::AccessDenied));
  EXPECT_EQ(read_file(f.erlexec), erlexec_before);
}

// A runtime holds the installation's lock shared for as long as it lives: the switch does not wait
// for it. Launchers switching at once take turns, and exactly one of them switches.
TEST(SwitchToOwnLoader, BesideARunningRuntimeAndAnotherSwitch) {
  SwitchFixture f;
  const int runtime = ::open(f.dir.lock_path.c_str(), O_RDONLY | O_CREAT, 0644);
  ASSERT_GE(runtime, 0);
  ASSERT_EQ(::flock(runtime, LOCK_SH), 0);
  constexpr int kLaunchers = 6;
  std::vector<pid_t> pids;
  for (int i = 0; i < kLaunchers; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto switched = switch_to_own_loader(f.dir, f.image, f.shared);
      ::_exit(!switched ? 2 : *switched ? 1 : 0);
    }
    pids.push_back(pid);
  }
  int switched = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    switched += WEXITSTATUS(status);
  }
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(interpreter_of(read_file(f.erlexec)), f.own);
  EXPECT_EQ(f.record(), f.own);
  ::close(runtime);
}

} // namespace
} // namespace mendro
