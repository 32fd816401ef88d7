/*
 * Checks how a loader image gets to a path whose file name carries its digest: which existing
 * files are accepted, replaced or refused, what a damaged image leads to, and when an identity
 * record spares the comparison. The table tests prepare a scratch directory, look at the path,
 * deploy, and look again, so inode, mode and times tell a replaced file from one left alone. Files
 * are handed to other users with chown, so the tests need root. Deploying as the unprivileged user
 * happens in a forked child, which reports through its exit code.
 */
#include "install/loader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "core/fd.hpp"
#include "core/sha256.hpp"
#include "core/stat_status.hpp"
#include "install/loader_identity.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/xz.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::read_file;
using testutil::ScratchDir;

// An image large enough to need several pages, with a recognisable start.
std::string image_bytes() {
  // Appends the multiples of 7919 (0, 7919, 15838 and so on) until at least 100,000 bytes are
  // there. The result is the same in each run, and long enough for the offsets the tests change,
  // up to 90,000.
  std::string image = "\177ELF";
  for (int i = 0; image.size() < 100'000; ++i) image += std::to_string(i * 7919);
  return image;
}

// The file name the packer gives this image, spelled out so that a renamed loader fails here.
std::string loader_name(const std::string& image) { return "libc-musl-" + sha256_hex(image) + ".so"; }

// An image as a launcher carries it: compressed, with its size.
struct Carried {
  // Must stay declared before image: members are initialised in this order, and image is built
  // from this string. It also refers to these bytes rather than holding its own, as the damaged
  // stream test relies on, so a copied Carried would point into the other object's string.
  std::string xz;
  LoaderImage image;
  explicit Carried(const std::string& bytes) : xz(testutil::xz_forge::xz(bytes)), image(xz, bytes.size()) {}
  Carried(const Carried&) = delete;
};

// Compresses the image afresh and reduces a failure to its Error, dropping the problems, so that a
// test can compare the outcome with a Result<> directly. With the default empty record, no
// identity record takes part.
Result<> deploy(const std::string& image, const std::string& path, const std::string& record = {}) {
  Carried carried(image);
  auto deployed = deploy_loader(carried.image, path, record);
  if (!deployed) return fail(deployed.error().error);
  return {};
}

// What lstat tells of a path, plus the bytes of a regular file. The defaults describe a path with
// nothing at it, so two looks at a missing file compare equal field by field.
struct Seen {
  bool exists = false;
  bool is_link = false;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  timespec mtime{};
  std::string content;
};

// Uses lstat, so a symbolic link is described itself and not its target; that is how a test
// notices a link being swapped for a file.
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
  // Only regular files are read: opening a fifo for reading would block until a writer came, and a
  // dangling link has nothing to read.
  if (S_ISREG(st.st_mode)) seen.content = read_file(path);
  return seen;
}

// Counts files of every kind, hidden ones and leftover temporaries included; the iterator skips
// "." and "..", so an empty directory gives 0.
std::size_t entry_count(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Written: the image, deployed afresh. Untouched: nothing changed. Kept: the file stays, and an
// own file that lacked the sticky bit has it now.
enum class Expect { Written, Untouched, Kept };

// As a launcher deploys the loader: sticky, so that a cleaner of /tmp passes over it.
constexpr auto kDeployedMode = std::filesystem::perms(01755);

// One starting state and its outcome. prepare gets the loader path and the good image and puts
// something at that path; result is what deploy must return, where {} means success.
struct LoaderCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& image)> prepare;
  Result<> result;
  Expect expect;
};

// Runs as root on files of its own, except in the last case. Wrong bytes, or write permission for
// group or others, get an own file replaced; anything that is not an own regular file is refused
// with PathAlreadyExists and stays.
TEST(DeployLoader, WhatIsAtThePath) {
  const std::string image = image_bytes();
  std::string changed = image;
  // Flipping one bit keeps the size, so only a comparison of the bytes can tell this file from the
  // good one.
  changed[5000] ^= 1;
  LoaderCase cases[] = {
      {"nothing there", [](auto&, auto&) {}, {}, Expect::Written},
      {"own correct file",
       [](auto& p, auto& img) { testutil::write_file(p, img, kDeployedMode); },
       {},
       Expect::Untouched},
      {"own correct file of an earlier launcher, not sticky",
       [](auto& p, auto& img) { testutil::write_file(p, img, std::filesystem::perms(0755)); },
       {},
       Expect::Kept},
      {"own correct file, read-only",
       [](auto& p, auto& img) { testutil::write_file(p, img, std::filesystem::perms(0500)); },
       {},
       Expect::Kept},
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
         // The target is correct and the user's own, so the refusal can only come from the link
         // itself.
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
         // The chown comes after the write and needs root. Bytes and mode are right here, which
         // leaves the owner as the only ground for refusal.
         ASSERT_EQ(::chown(p.c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
       },
       fail(Error::PathAlreadyExists), Expect::Untouched},
  };
  // Under this mask a plain creation with 0755 would end up as 0700, so the 0755 expected below
  // shows that the mode is set explicitly.
  testutil::ScopedUmask umask(077); // the loader's bits do not depend on it
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / loader_name(image);
    c.prepare(path, image);
    // Taken after prepare, so whatever mode the mask left on a prepared fifo or directory is
    // already the one compared against.
    Seen before = look_at(path);
    EXPECT_EQ(deploy(image, path), c.result);
    Seen after = look_at(path);
    if (c.expect == Expect::Written) {
      EXPECT_FALSE(after.is_link);
      // Comparing inside EXPECT_TRUE keeps a failure from printing both images, about 100,000
      // bytes each.
      EXPECT_TRUE(after.content == image);
      // lstat's mode includes the file type: 0100000 for a regular file, 01000 for the sticky bit
      // and 0755 for the permissions add up to 0101755.
      EXPECT_EQ(after.mode, 0101755u);
      EXPECT_EQ(after.owner, ::geteuid());
      EXPECT_EQ(entry_count(dir.str()), 1u) << "no temporary file left behind";
    } else {
      EXPECT_EQ(after.exists, before.exists);
      EXPECT_EQ(after.inode, before.inode);
      // A kept file gains the sticky bit and nothing else: 0100755 becomes 0101755, and the
      // read-only 0100500 becomes 0101500.
      EXPECT_EQ(after.mode, before.mode | (c.expect == Expect::Kept ? S_ISVTX : 0));
      // This holds for Kept as well, since chmod moves a file's change time but not its
      // modification time. A rewrite would show here.
      EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
      EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
      EXPECT_TRUE(after.content == before.content);
      // Only the link to a correct file has a target beside it; the dangling link skips this
      // check.
      if (before.is_link && testutil::exists_no_follow(path + ".target")) {
        EXPECT_TRUE(read_file(path + ".target") == image) << "the link's target is untouched";
      }
    }
  }
}

// Runs deploy_loader as the unprivileged user in dir (made accessible to that user).
int deploy_unprivileged(const std::string& image, const std::string& path) {
  // The child works on its own copy of the parent's memory, so only the exit code comes back: 0
  // for success, 1 plus the error's number for a failure, 250 when dropping privileges failed, or
  // -1 when the child did not exit normally.
  return testutil::run_unprivileged([&] { return testutil::result_code(deploy(image, path)); });
}

// Setup runs as root and only the deploying as the unprivileged user, so files from prepare are
// root's unless they are handed over with chown.
TEST(DeployLoader, AsAnUnprivilegedUser) {
  const std::string image = image_bytes();
  struct Case {
    const char* name;
    // With 01777 everybody may create files, but the sticky bit lets only a file's owner, the
    // directory's owner or root rename or remove it. With 0755 only the directory's owner, root
    // here, may create or replace anything.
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
         // The file belongs to the user who deploys, so AccessDenied comes from the directory, and
         // the wrong bytes stay as they were.
         ASSERT_EQ(::chown(p.c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
       },
       testutil::result_code(Error::AccessDenied), Expect::Untouched},
      {"nothing there, sticky shared directory", 01777, [](auto&) {}, 0, Expect::Written},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // chmod ignores the umask, so the directory gets exactly this mode. Both modes also let the
    // unprivileged user reach the path inside.
    ASSERT_EQ(::chmod(dir.str().c_str(), c.dir_mode), 0);
    const std::string path = dir / loader_name(image);
    c.prepare(path);
    Seen before = look_at(path);
    EXPECT_EQ(deploy_unprivileged(image, path), c.code);
    Seen after = look_at(path);
    if (c.expect == Expect::Written) {
      EXPECT_TRUE(after.content == image);
      EXPECT_EQ(after.mode, 0101755u);
      // The new file belongs to the child's user, which also confirms that the child had really
      // dropped root.
      EXPECT_EQ(after.owner, testutil::kUnprivilegedId);
    } else {
      // Where nothing was there and nothing could be written, both looks hold the defaults, so
      // these comparisons also prove that no file appeared.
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
  // The refusal leaves no temporary file behind either.
  EXPECT_EQ(entry_count(dir.str()), 1u);
}

// Damaged bytes inside an intact stream (the digest in the name tells), and a damaged stream (its
// check tells).
TEST(DeployLoader, ADamagedImageIsWrittenNowhere) {
  const std::string image = image_bytes();
  std::string damaged = image;
  damaged[777] ^= 0x10;
  // The first is compressed from the changed bytes, so its stream decodes without complaint and
  // only the digest disagrees. The second starts from the good image and is damaged next.
  Carried damaged_bytes(damaged), damaged_stream(image);
  // Changing the string after construction reaches carried->image too, because that refers to
  // these bytes.
  damaged_stream.xz[damaged_stream.xz.size() / 2] ^= 0x10;
  for (auto* carried : {&damaged_bytes, &damaged_stream}) {
    SCOPED_TRACE(carried == &damaged_bytes ? "damaged bytes" : "damaged stream");
    ScratchDir dir;
    const std::string path = dir / loader_name(image); // the name carries the good image's digest
    auto deployed = deploy_loader(carried->image, path);
    ASSERT_FALSE(deployed);
    EXPECT_EQ(deployed.error().error, Error::CorruptedData);
    ASSERT_EQ(deployed.error().problems.size(), 1u);
    EXPECT_EQ(deployed.error().problems[0].cause, Cause::LoaderDamaged);
    // Neither the loader nor a temporary file may remain after the failure.
    EXPECT_EQ(entry_count(dir.str()), 0u);

    // Nor over a good file of the user's own that a damaged launcher finds there.
    testutil::write_file(path, image, std::filesystem::perms(0775));
    // The mode 0775 matters: a correct file that the group may write is due for replacement, so
    // this run has to turn to the damaged image and must find the damage before it touches the
    // file.
    EXPECT_FALSE(deploy_loader(carried->image, path));
    EXPECT_TRUE(read_file(path) == image);
  }
}

TEST(DeployLoader, StaleTemporaryFilesOfTheUserGo) {
  const std::string image = image_bytes();
  ScratchDir dir;
  const std::string path = dir / loader_name(image);
  // All four names end in ".tmp-" and 16 hex digits, so the form alone spares none of them. What
  // differs is the owner, a held lock, or the loader name in front.
  const std::string stale = path + ".tmp-00000000deadbeef", foreign = path + ".tmp-0000000000c0ffee",
                    busy = path + ".tmp-00000000000000aa", other_digest = dir / "libc-musl-00.so.tmp-0000000000000001";
  for (const auto& p : {stale, foreign, busy, other_digest})
    testutil::write_file(p, "half a loader", std::filesystem::perms(0600));
  // Deploying runs as root, which could remove this file; it stays because of its owner, not for
  // lack of permission.
  ASSERT_EQ(::chown(foreign.c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
  // A writer still at work holds the lock on its temporary file.
  Fd held(::open(busy.c_str(), O_RDONLY | O_CLOEXEC));
  // A flock lock belongs to the open file description, so deploying in this same process still
  // finds it taken after opening the file itself. held keeps the lock until the test ends.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  ASSERT_TRUE(deploy(image, path));
  EXPECT_FALSE(testutil::exists_no_follow(stale));
  EXPECT_TRUE(testutil::exists_no_follow(foreign)) << "another user's file stays";
  EXPECT_TRUE(testutil::exists_no_follow(busy)) << "a file being written stays";
  EXPECT_TRUE(testutil::exists_no_follow(other_digest)) << "another loader's file stays";
  EXPECT_TRUE(read_file(path) == image);
}

// ---- the installation's record of the loader file ----

struct stat status_of(const std::string& path) {
  // Zeroed first, so a failed lstat returns a defined status. The check is an EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The record is written from core's status of the file.
PathStatus as_status(const struct stat& st) { return mendro::status_of(st); }

// A record is trusted only as a regular file of the user's own that nobody else may write, holding
// exactly the identity of the file at the loader path and that path. A loader file with other
// bytes shows which: a trusted record lets it pass, any other is compared and rewritten.
TEST(DeployLoader, TheRecordIsTrustedOnlyWhenItIsTheUsersOwnAndNamesThisFile) {
  const std::string image = image_bytes();
  std::string changed = image;
  // Size, owner and mode of the changed file are all as they should be, so whether it survives
  // depends on the record alone.
  changed[90'000] ^= 1;
  using Identity = std::function<std::string(std::function<void(struct stat&)>, std::string_view suffix)>;
  auto own = [](const std::string& r, const std::string& text, unsigned mode = 0644) {
    testutil::write_file(r, text, std::filesystem::perms(mode));
  };
  struct Case {
    const char* name;
    // identity builds the record text for the file at the loader path. Its first argument may
    // alter the status before it is written down, and its suffix is appended to the path; {} and
    // "" give the true record.
    std::function<void(const std::string& record, const Identity& identity)> prepare;
    bool trusted;
  } cases[] = {
      {"the record of this file", [&](auto& r, auto& id) { own(r, id({}, "")); }, true},
      {"no record", [](auto&, auto&) {}, false},
      {"another user's record",
       [&](auto& r, auto& id) {
         own(r, id({}, ""));
         ASSERT_EQ(::chown(r.c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
       },
       false},
      {"a group-writable record", [&](auto& r, auto& id) { own(r, id({}, ""), 0664); }, false},
      {"a link to the record",
       [&](auto& r, auto& id) {
         own(r + ".real", id({}, ""));
         ASSERT_EQ(::symlink((r + ".real").c_str(), r.c_str()), 0);
       },
       false},
      {"a fifo", [](auto& r, auto&) { ASSERT_EQ(::mkfifo(r.c_str(), 0644), 0); }, false},
      {"a directory", [](auto& r, auto&) { ASSERT_EQ(::mkdir(r.c_str(), 0755), 0); }, false},
      {"one byte more", [&](auto& r, auto& id) { own(r, id({}, "") + "\n"); }, false},
      {"cut short", [&](auto& r, auto& id) { own(r, id({}, "").substr(0, 20)); }, false},
      {"an earlier change time", [&](auto& r, auto& id) { own(r, id([](auto& st) { --st.st_ctim.tv_sec; }, "")); },
       false},
      {"another inode", [&](auto& r, auto& id) { own(r, id([](auto& st) { ++st.st_ino; }, "")); }, false},
      {"another path", [&](auto& r, auto& id) { own(r, id({}, "x")); }, false},
      {"empty", [&](auto& r, auto&) { own(r, ""); }, false},
      {"garbage", [&](auto& r, auto&) { own(r, std::string(4096, '\xff')); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / loader_name(image), record = dir / "_loader_identity";
    testutil::write_file(path, changed, kDeployedMode);
    // Read only once the file is complete, since the identity covers its inode and change time,
    // and writing afterwards would make even the true record stale.
    const struct stat st = status_of(path);
    c.prepare(record, [&](std::function<void(struct stat&)> change, std::string_view suffix) {
      // Works on a copy, so a case that shifts the inode or the change time leaves the status for
      // the true record alone.
      struct stat seen = st;
      if (change) change(seen);
      return loader_identity_text(as_status(seen), path + std::string(suffix));
    });
    // Deploying succeeds in every case: a bad record costs a comparison but is no error, and a
    // fifo in its place must not make the run hang.
    ASSERT_TRUE(deploy(image, path, record));
    // The wrong bytes survive exactly when the record was believed. Otherwise they are compared
    // with the image and replaced.
    EXPECT_EQ(read_file(path) == changed, c.trusted);
    if (!c.trusted) {
      EXPECT_TRUE(read_file(path) == image);
    }
  }
}

// A warm run decodes nothing: the file the record names passes on its size, type, owner and mode,
// even with a stream that would not decode.
TEST(DeployLoader, ARecordedFileIsAcceptedWithoutDecodingTheImage) {
  const std::string image = image_bytes();
  ScratchDir dir;
  const std::string path = dir / loader_name(image), record = dir / "_loader_identity";
  ASSERT_TRUE(deploy(image, path));
  // Written by hand, because deploying makes no record for a file that has only just changed.
  write_loader_identity(record, loader_identity_text(as_status(status_of(path)), path));
  // The size is right and the stream is not, so success below is possible only if nothing was
  // decoded.
  LoaderImage undecodable("not an XZ stream", image.size());
  ASSERT_TRUE(deploy_loader(undecodable, path, record));
  EXPECT_TRUE(read_file(path) == image);
  // One byte more than the file has: the record still matches, but the size check fails, the run
  // falls back to comparing, and the stream cannot be decoded.
  LoaderImage other_size("not an XZ stream", image.size() + 1);
  EXPECT_FALSE(deploy_loader(other_size, path, record)) << "a file of another size is compared, and cannot be";
}

// The record names a file by inode and times, so what changes the bytes in place, even keeping
// the size and the modification time, makes the next run compare them.
TEST(DeployLoader, AFileChangedInPlaceIsCaughtDespiteItsRecord) {
  const std::string image = image_bytes();
  ScratchDir dir;
  const std::string path = dir / loader_name(image), record = dir / "_loader_identity";
  testutil::write_file(path, image, kDeployedMode);
  const struct stat before = status_of(path);
  write_loader_identity(record, loader_identity_text(as_status(before), path));
  ASSERT_TRUE(deploy(image, path, record));
  EXPECT_EQ(status_of(path).st_ino, before.st_ino) << "a recorded file is left alone";

  {
    Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // The image holds only digits after its first four bytes, so an X at offset 1234 is certain to
    // change it, while the size stays.
    ASSERT_EQ(::pwrite(file.get(), "X", 1, 1234), 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts both times back as they were. The change time cannot be set this way and moves to the
    // present, and that is what makes the record stop matching.
    ASSERT_EQ(::futimens(file.get(), times), 0);
  }
  const struct stat after = status_of(path);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_TRUE(deploy(image, path, record));
  EXPECT_TRUE(read_file(path) == image);
  // A new inode means the file was replaced by another and not repaired in place.
  EXPECT_NE(status_of(path).st_ino, before.st_ino);
}

TEST(DeployLoader, ARecordIsWrittenOnlyForAFileThatSettled) {
  const std::string image = image_bytes();
  ScratchDir dir;
  const std::string path = dir / loader_name(image), record = dir / "_loader_identity";
  testutil::write_file(path, image, kDeployedMode);
  // Just written: a change within the same tick of a coarse clock would keep its times.
  ASSERT_TRUE(deploy(image, path, record));
  EXPECT_FALSE(testutil::exists_no_follow(record));

  timespec now{};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  // Only the change time is altered from here on. The modification time stays recent, so the 10
  // seconds below also show that settling is judged by the change time.
  struct stat st = status_of(path);
  st.st_ctim = now;
  EXPECT_FALSE(loader_identity_settled(as_status(st)));
  st.st_ctim.tv_sec = now.tv_sec - 10;
  EXPECT_TRUE(loader_identity_settled(as_status(st)));
  st.st_ctim.tv_sec = now.tv_sec + 10;
  EXPECT_FALSE(loader_identity_settled(as_status(st))) << "a change time in the future";
}

// The text need not be a real identity: the writer stores what it is given, and the match compares
// it with the file's content and owner.
TEST(DeployLoader, TheRecordIsReplacedWholeAndLeftoversGo) {
  ScratchDir dir;
  const std::string record = dir / "_loader_identity";
  testutil::write_file(record + ".tmp-00000000deadbeef", "a killed run's");
  testutil::write_file(record, "old record");
  const ino_t old_inode = status_of(record).st_ino;
  write_loader_identity(record, "1 2 3\n");
  EXPECT_EQ(read_file(record), "1 2 3\n");
  EXPECT_NE(status_of(record).st_ino, old_inode) << "renamed into place, not rewritten";
  // Just the record is left: the killed run's temporary file is gone, and this write left none of
  // its own.
  EXPECT_EQ(entry_count(dir.str()), 1u);
  EXPECT_TRUE(loader_identity_matches(record, "1 2 3\n", ::geteuid()));
  EXPECT_FALSE(loader_identity_matches(record, "1 2 3\n", testutil::kUnprivilegedId)) << "never trusted across users";
}

} // namespace
} // namespace mendro
