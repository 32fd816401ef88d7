#include "core/directories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "core/fd.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::ScratchDir;

TEST(MakeParents, CreatesMissingAncestors) {
  ScratchDir dir;
  // A fixed umask makes the expected mode certain: 0777 without 022 is 0755.
  testutil::ScopedUmask umask(022);
  EXPECT_TRUE(make_parents(dir / "a/b//c/d/"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "a/b/c/d").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Existing directories, also through a link, are accepted.
  EXPECT_TRUE(make_parents(dir / "a/b"));
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  // The new directory must appear behind the link, which the stat through the real path confirms.
  EXPECT_TRUE(make_parents(dir / "link/b/e"));
  EXPECT_EQ(::stat((dir / "a/b/e").c_str(), &st), 0);
}

TEST(MakeParents, Failures) {
  ScratchDir dir;
  testutil::write_file(dir / "file", "x");
  EXPECT_EQ(make_parents(dir / "file").error(), Error::NotDir);
  EXPECT_EQ(make_parents(dir / "file/sub/deeper").error(), Error::NotDir);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_EQ(make_parents(dir / "dangling").error(), Error::NotDir);
  EXPECT_EQ(make_parents(std::string(4096, 'a')).error(), Error::NameTooLong);
  EXPECT_EQ(make_parents("").error(), Error::FileNotFound);

  ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
  std::string target = dir / "ro/new/deeper";
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0555), 0);
  EXPECT_EQ(testutil::run_unprivileged([&] { return testutil::result_code(make_parents(target)); }),
            testutil::result_code(Error::AccessDenied));
}

// What remove_tree and the unpacking decide by: a link where a directory was expected is NotDir, a
// name already gone counts as removed, and a directory that holds anything is DirNotEmpty.
TEST(Directories, WhatTheRemovalsDecideBy) {
  ScratchDir dir;
  ASSERT_TRUE(make_parents(dir / "full/sub"));
  testutil::write_file(dir / "file", "x");
  ASSERT_EQ(::symlink("full", (dir / "link").c_str()), 0);
  Fd top(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(top);

  EXPECT_TRUE(open_directory_at(top.get(), "full"));
  EXPECT_EQ(open_directory_at(top.get(), "link").error(), Error::NotDir);
  EXPECT_EQ(open_directory_at(top.get(), "file").error(), Error::NotDir);
  EXPECT_EQ(open_directory_at(top.get(), "missing").error(), Error::FileNotFound);

  EXPECT_EQ(remove_empty_directory(dir / "full").error(), Error::DirNotEmpty);
  EXPECT_TRUE(unlink_at(top.get(), "missing"));
  EXPECT_TRUE(unlink_at(top.get(), "link"));
  EXPECT_TRUE(testutil::exists_no_follow(dir / "full/sub")) << "a link goes, not what it names";
  EXPECT_EQ(unlink_at(top.get(), "full").error(), Error::IsDir);
  EXPECT_EQ(unlink_at(top.get(), "full", /*directory=*/true).error(), Error::DirNotEmpty);
  EXPECT_TRUE(remove_empty_directory(dir / "full/sub"));
  EXPECT_TRUE(gone_at(top.get(), "link"));
  EXPECT_FALSE(gone_at(top.get(), "full"));
}

} // namespace
} // namespace mendro
