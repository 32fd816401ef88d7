#include "install/loader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "core/sha256.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::read_file;
using testutil::ScratchDir;

// An image large enough to need several pages, with a recognisable start.
std::string image_bytes() {
  std::string image = "\177ELF";
  for (int i = 0; image.size() < 100'000; ++i) image += std::to_string(i * 7919);
  return image;
}

// The file name the packer gives this image.
std::string loader_name(const std::string& image) { return "libc-musl-" + sha256_hex(image) + ".so"; }

Result<> deploy(const std::string& image, const std::string& path) {
  auto deployed = deploy_loader(image, path);
  if (!deployed) return fail(deployed.error().error);
  return {};
}

struct Seen {
  bool exists = false;
  bool is_link = false;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  timespec mtime{};
  std::string content;
};

Seen look_at(const std::string& path) {
  Seen seen;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return seen;
  seen.exists = true;
  seen.is_link = S_ISLNK(st.st_mode);
  seen.inode = st.st_ino;
  seen.mode = st.st_mode;
  seen.owner = st.st_uid;
  seen.mtime = st.st_mtim;
  if (S_ISREG(st.st_mode)) seen.content = read_file(path);
  return seen;
}

std::size_t entry_count(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

enum class Expect { Written, Untouched };

struct LoaderCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& image)> prepare;
  Result<> result;
  Expect expect;
};

TEST(DeployLoader, WhatIsAtThePath) {
  const std::string image = image_bytes();
  std::string changed = image;
  changed[5000] ^= 1;
  LoaderCase cases[] = {
      {"nothing there", [](auto&, auto&) {}, {}, Expect::Written},
      {"own correct file",
       [](auto& p, auto& img) { testutil::write_file(p, img, std::filesystem::perms(0755)); },
       {},
       Expect::Untouched},
      {"own correct file, read-only",
       [](auto& p, auto& img) { testutil::write_file(p, img, std::filesystem::perms(0500)); },
       {},
       Expect::Untouched},
      {"own file with one byte changed",
       [&](auto& p, auto&) { testutil::write_file(p, changed, std::filesystem::perms(0755)); },
       {},
       Expect::Written},
      {"own file cut short",
       [](auto& p, auto& img) { testutil::write_file(p, img.substr(0, 4096), std::filesystem::perms(0755)); },
       {},
       Expect::Written},
      {"own file, longer",
       [](auto& p, auto& img) { testutil::write_file(p, img + "x", std::filesystem::perms(0755)); },
       {},
       Expect::Written},
      {"own correct file, group-writable",
       [](auto& p, auto& img) { testutil::write_file(p, img, std::filesystem::perms(0775)); },
       {},
       Expect::Written},
      {"own correct file, writable by others",
       [](auto& p, auto& img) { testutil::write_file(p, img, std::filesystem::perms(0757)); },
       {},
       Expect::Written},
      {"own file without any permission",
       [](auto& p, auto&) { testutil::write_file(p, "old", std::filesystem::perms(0)); },
       {},
       Expect::Written},
      {"symbolic link to a correct file",
       [](auto& p, auto& img) {
         testutil::write_file(p + ".target", img, std::filesystem::perms(0755));
         ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       fail(Error::PathAlreadyExists), Expect::Untouched},
      {"dangling symbolic link", [](auto& p, auto&) { ASSERT_EQ(::symlink((p + ".nowhere").c_str(), p.c_str()), 0); },
       fail(Error::PathAlreadyExists), Expect::Untouched},
      {"directory", [](auto& p, auto&) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, fail(Error::PathAlreadyExists),
       Expect::Untouched},
      {"fifo", [](auto& p, auto&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, fail(Error::PathAlreadyExists),
       Expect::Untouched},
      {"another user's correct file",
       [](auto& p, auto& img) {
         testutil::write_file(p, img, std::filesystem::perms(0755));
         ASSERT_EQ(::chown(p.c_str(), testutil::kNobody, testutil::kNobody), 0);
       },
       fail(Error::PathAlreadyExists), Expect::Untouched},
  };
  testutil::ScopedUmask umask(077); // the loader's bits do not depend on it
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / loader_name(image);
    c.prepare(path, image);
    Seen before = look_at(path);
    EXPECT_EQ(deploy(image, path), c.result);
    Seen after = look_at(path);
    if (c.expect == Expect::Written) {
      EXPECT_FALSE(after.is_link);
      EXPECT_TRUE(after.content == image);
      EXPECT_EQ(after.mode, 0100755u);
      EXPECT_EQ(after.owner, ::geteuid());
      EXPECT_EQ(entry_count(dir.str()), 1u) << "no temporary file left behind";
    } else {
      EXPECT_EQ(after.exists, before.exists);
      EXPECT_EQ(after.inode, before.inode);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
      EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
      EXPECT_TRUE(after.content == before.content);
      if (before.is_link && testutil::exists_no_follow(path + ".target")) {
        EXPECT_TRUE(read_file(path + ".target") == image) << "the link's target is untouched";
      }
    }
  }
}

// Runs deploy_loader as the unprivileged user in dir (made accessible to that user).
int deploy_unprivileged(const std::string& image, const std::string& path) {
  return testutil::run_unprivileged([&] { return testutil::result_code(deploy(image, path)); });
}

TEST(DeployLoader, AsAnUnprivilegedUser) {
  const std::string image = image_bytes();
  struct Case {
    const char* name;
    mode_t dir_mode;
    std::function<void(const std::string&)> prepare;
    int code;
    Expect expect;
  } cases[] = {
      // A loader deployed by root stays usable by everybody else.
      {"root's correct file", 01777, [&](auto& p) { testutil::write_file(p, image, std::filesystem::perms(0755)); }, 0,
       Expect::Untouched},
      {"root's file with other bytes", 01777,
       [&](auto& p) { testutil::write_file(p, image.substr(1), std::filesystem::perms(0755)); },
       testutil::result_code(Error::PathAlreadyExists), Expect::Untouched},
      {"nothing there, directory not writable", 0755, [](auto&) {}, testutil::result_code(Error::AccessDenied),
       Expect::Untouched},
      {"own wrong file, directory not writable", 0755,
       [](auto& p) {
         testutil::write_file(p, "old", std::filesystem::perms(0644));
         ASSERT_EQ(::chown(p.c_str(), testutil::kNobody, testutil::kNobody), 0);
       },
       testutil::result_code(Error::AccessDenied), Expect::Untouched},
      {"nothing there, sticky shared directory", 01777, [](auto&) {}, 0, Expect::Written},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), c.dir_mode), 0);
    const std::string path = dir / loader_name(image);
    c.prepare(path);
    Seen before = look_at(path);
    EXPECT_EQ(deploy_unprivileged(image, path), c.code);
    Seen after = look_at(path);
    if (c.expect == Expect::Written) {
      EXPECT_TRUE(after.content == image);
      EXPECT_EQ(after.mode, 0100755u);
      EXPECT_EQ(after.owner, testutil::kNobody);
    } else {
      EXPECT_EQ(after.exists, before.exists);
      EXPECT_EQ(after.inode, before.inode);
      EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
      EXPECT_TRUE(after.content == before.content);
    }
  }
}

TEST(DeployLoader, AnotherUsersFileInASharedDirectoryIsNeverReplaced) {
  // As in /tmp: sticky, writable by all. The other user's file is refused before any rename.
  const std::string image = image_bytes();
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.str().c_str(), 01777), 0);
  const std::string path = dir / loader_name(image);
  testutil::write_file(path, "someone else's", std::filesystem::perms(0644));
  ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
  EXPECT_EQ(deploy_unprivileged(image, path), testutil::result_code(Error::PathAlreadyExists));
  EXPECT_EQ(read_file(path), "someone else's");
  EXPECT_EQ(entry_count(dir.str()), 1u);
}

TEST(DeployLoader, ADamagedImageIsWrittenNowhere) {
  const std::string image = image_bytes();
  std::string damaged = image;
  damaged[777] ^= 0x10;
  ScratchDir dir;
  const std::string path = dir / loader_name(image); // the name carries the good image's digest
  auto deployed = deploy_loader(damaged, path);
  ASSERT_FALSE(deployed);
  EXPECT_EQ(deployed.error().error, Error::CorruptedData);
  EXPECT_EQ(deployed.error().cause, Cause::LoaderDamaged);
  EXPECT_EQ(entry_count(dir.str()), 0u);

  // Nor over a good file of the user's own that a damaged launcher finds there.
  testutil::write_file(path, image, std::filesystem::perms(0775));
  EXPECT_FALSE(deploy_loader(damaged, path));
  EXPECT_TRUE(read_file(path) == image);
}

TEST(DeployLoader, StaleTemporaryFilesOfTheUserGo) {
  const std::string image = image_bytes();
  ScratchDir dir;
  const std::string path = dir / loader_name(image);
  const std::string stale = path + ".tmp-00000000deadbeef", foreign = path + ".tmp-0000000000c0ffee",
                    busy = path + ".tmp-00000000000000aa", other_digest = dir / "libc-musl-00.so.tmp-0000000000000001";
  for (const auto& p : {stale, foreign, busy, other_digest})
    testutil::write_file(p, "half a loader", std::filesystem::perms(0600));
  ASSERT_EQ(::chown(foreign.c_str(), testutil::kNobody, testutil::kNobody), 0);
  // A writer still at work holds the lock on its temporary file.
  Fd held(::open(busy.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  ASSERT_TRUE(deploy_loader(image, path));
  EXPECT_FALSE(testutil::exists_no_follow(stale));
  EXPECT_TRUE(testutil::exists_no_follow(foreign)) << "another user's file stays";
  EXPECT_TRUE(testutil::exists_no_follow(busy)) << "a file being written stays";
  EXPECT_TRUE(testutil::exists_no_follow(other_digest)) << "another loader's file stays";
  EXPECT_TRUE(read_file(path) == image);
}

} // namespace
} // namespace mendro
