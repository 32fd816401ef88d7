/*
 * Builds real directory trees, removes them with remove_tree and looks at what is left, both
 * inside the tree and outside it. The helpers lay out the fixtures, and each test that builds any
 * does so in a scratch directory of its own. The checks for leftovers do not follow links, so a
 * link left behind counts as existing even when its target is gone.
 */
#include "core/remove_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::exists_no_follow;
using testutil::read_file;
using testutil::ScratchDir;
using testutil::write_file;

// A failed ASSERT leaves only this helper, not the test that called it; the failure is recorded
// and the test goes on.
void make_dir(const std::string& path, mode_t mode = 0755) { ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path; }
void make_link(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A chain of `depth` directories, each with files, a link to a file outside, a link to a
// directory outside and an empty sibling directory; `wide` adds side branches at every level.
void deep_tree(const std::string& root, const std::string& outside, int depth, bool wide) {
  // The root must not exist yet, while its parent must: mkdir makes one level and fails on a
  // directory that is there.
  make_dir(root);
  std::string dir = root;
  for (int level = 0; level < depth; ++level) {
    write_file(dir + "/file", "f");
    // Unlinking needs write permission on the directory, not on the file, so a read-only file must
    // not stop the removal.
    write_file(dir + "/ro", "r", std::filesystem::perms(0444));
    make_link(outside + "/keep", dir + "/to_file");
    make_link(outside, dir + "/to_dir");
    make_dir(dir + "/empty");
    if (wide) {
      make_dir(dir + "/side");
      make_dir(dir + "/side/inner");
      write_file(dir + "/side/inner/x", "x");
    }
    // Each level descends into the directory it has just named: depth 2 gives root/d0/d1, and the
    // deepest directory holds only "bottom".
    dir += "/d" + std::to_string(level);
    make_dir(dir);
  }
  write_file(dir + "/bottom", "b");
}

TEST(RemoveTree, DeepTreesWithLinksToOutside) {
  // The root comes on top of the depth, so 15, 16 and 17 give chains of 16, 17 and 18 directories.
  for (int depth : {1, 15, 16, 17, 20, 40}) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + (wide ? " wide" : ""));
      ScratchDir scratch;
      make_dir(scratch / "outside");
      write_file(scratch / "outside/keep", "kept");
      deep_tree(scratch / "old", scratch / "outside", depth, wide);
      EXPECT_TRUE(remove_tree(scratch / "old"));
      EXPECT_FALSE(exists_no_follow(scratch / "old"));
      EXPECT_EQ(read_file(scratch / "outside/keep"), "kept") << "links are removed, not followed";
    }
  }
}

// Two removals of one tree at once (two launchers sweeping the same leftovers): each directory the
// other removes while this one lists it is simply gone, and both succeed.
TEST(RemoveTree, TwoRemovalsOfOneTreeAtOnceBothSucceed) {
  // How the two removals interleave differs from run to run, so one round proves little and the
  // race is repeated.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir scratch;
    make_dir(scratch / "outside");
    deep_tree(scratch / "old", scratch / "outside", 24, true);
    Result<> results[2];
    // Each thread writes only its own element, and both are read after the join, so the results
    // need no lock.
    std::thread other([&] { results[1] = remove_tree(scratch / "old"); });
    results[0] = remove_tree(scratch / "old");
    other.join();
    for (const auto& r : results) EXPECT_TRUE(r) << (r ? "" : system_text(r.error()));
    EXPECT_FALSE(exists_no_follow(scratch / "old"));
  }
}

TEST(RemoveTree, ManyEntriesInOneDirectory) {
  ScratchDir scratch;
  make_dir(scratch / "big");
  for (int i = 0; i < 500; ++i) write_file(scratch / ("big/entry-with-a-longish-name-" + std::to_string(i)), "");
  // Files and directories are mixed in one listing of 540 entries, so both kinds have to be
  // removed while working through it.
  for (int i = 0; i < 40; ++i) make_dir(scratch / ("big/dir-" + std::to_string(i)));
  EXPECT_TRUE(remove_tree(scratch / "big"));
  EXPECT_FALSE(exists_no_follow(scratch / "big"));
}

TEST(RemoveTree, WhatThePathNames) {
  ScratchDir scratch;
  make_dir(scratch / "target");
  write_file(scratch / "target/inside", "i");
  make_link(scratch / "target", scratch / "link");
  write_file(scratch / "file", "");
  make_dir(scratch / "slashed");

  EXPECT_TRUE(remove_tree(scratch / "link"));
  EXPECT_FALSE(exists_no_follow(scratch / "link"));
  EXPECT_EQ(read_file(scratch / "target/inside"), "i") << "a link to a directory is unlinked, not emptied";
  EXPECT_TRUE(remove_tree(scratch / "file"));
  EXPECT_FALSE(exists_no_follow(scratch / "file"));
  // Trailing slashes do not change which directory is meant.
  EXPECT_TRUE(remove_tree(scratch / "slashed//"));
  EXPECT_FALSE(exists_no_follow(scratch / "slashed"));
  EXPECT_TRUE(remove_tree(scratch / "missing")) << "a missing path counts as removed";
  EXPECT_TRUE(remove_tree(scratch / "missing/parent/too"));
}

TEST(RemoveTree, PathsWithoutAParent) {
  struct Case {
    const char* path;
    Error expected;
  } cases[] = {
      {"/", Error::CannotDeleteRootDirectory},
      {"///", Error::CannotDeleteRootDirectory},
      {"", Error::CannotDeleteRootDirectory},
      {"relative", Error::CannotDeleteRootDirectory},
      {"relative/", Error::CannotDeleteRootDirectory},
      {"/tmp/..", Error::BadPathName},
      {"/tmp/.", Error::BadPathName},
  };
  // The paths are refused by their form: those without a parent part get one error, those ending
  // in "." or ".." another.
  for (auto& c : cases) EXPECT_EQ(remove_tree(c.path).error(), c.expected) << c.path;
  // Two of the cases above lead through /tmp, so it must still be there afterwards.
  struct stat st;
  EXPECT_EQ(::stat("/tmp", &st), 0);
}

TEST(RemoveTree, ReadOnlySubdirectoryStopsAnUnprivilegedUser) {
  ScratchDir scratch;
  // The unprivileged user must be able to pass through the scratch directory, or the refusal would
  // come from there and not from the read-only one.
  ASSERT_EQ(::chmod(scratch.str().c_str(), 0755), 0);
  make_dir(scratch / "old");
  make_dir(scratch / "old/ro");
  write_file(scratch / "old/ro/file", "");
  // Handing the tree to that user leaves the mode of old/ro as the reason for the refusal, not a
  // foreign owner. Changing the owner needs privileges, so the test has to run as root.
  for (auto p : {"old", "old/ro", "old/ro/file"})
    ASSERT_EQ(::chown((scratch / p).c_str(), testutil::kUnprivilegedId, testutil::kUnprivilegedId), 0);
  // Without write permission on old/ro its file cannot be unlinked, although the user owns both;
  // 0555 still allows listing and entering it.
  ASSERT_EQ(::chmod((scratch / "old/ro").c_str(), 0555), 0);
  std::string path = scratch / "old";
  // The outcome is compared as a result code, the form in which the callback hands it back.
  EXPECT_EQ(testutil::run_unprivileged([&] { return testutil::result_code(remove_tree(path)); }),
            testutil::result_code(Error::AccessDenied));
  EXPECT_TRUE(exists_no_follow(scratch / "old/ro/file"));
}

} // namespace
} // namespace mendro
