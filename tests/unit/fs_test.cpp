/*
 * Checks the thin layer over the system's file calls: paths limited in length before any call,
 * descriptors opened with the right flags, whole reads held to a limit, complete writes, file
 * creation and link reading. Most tests build real files in a scratch directory, provoke one
 * outcome and compare the named error, and one table also compares the system's code behind it.
 * Where the question is whether a call was made at all, errno is set to 0 first and looked at
 * afterwards, so nothing that might change it may come between.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::ScratchDir;

using testutil::read_file;
using testutil::write_file;

// ---- the 4095-byte limit ----

// A path of exactly `size` bytes whose first component does not exist and whose components are
// short enough for the kernel to walk.
std::string long_path(std::size_t size) {
  // The first name has 23 bytes with its slash, and each round adds two. For 4095 that fits
  // exactly; for 4096 it overshoots to 4097 and is cut back.
  std::string path = "/nonexistent-mendro-dir";
  while (path.size() < size) path += "/a";
  path.resize(size);
  // The cut can leave a slash at the end, which would ask for a directory; 4096 ends in "/ab"
  // instead.
  if (path.back() == '/') path.back() = 'b';
  return path;
}

// With its closing zero byte a path of 4095 fills Linux's PATH_MAX of 4096, so one byte more
// cannot fit.
TEST(FsSysPath, LimitIs4095Bytes) {
  auto fits = SysPath::from(long_path(4095));
  ASSERT_TRUE(fits);
  EXPECT_EQ(std::strlen(fits->c_str()), 4095u);
  EXPECT_EQ(SysPath::from(long_path(4096)).error(), Error::NameTooLong);
  // An empty path passes here, since only the length is checked.
  EXPECT_TRUE(SysPath::from("").has_value());
}

TEST(FsSysPath, PathOf4095BytesReachesTheSystem) {
  // The kernel walks it and finds the first component missing; our layer would say NameTooLong.
  errno = 0;
  auto opened = open_for_reading(long_path(4095));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Error::FileNotFound);
  EXPECT_EQ(errno, ENOENT);

  // Creating fails the same way, because the missing part is a parent directory and not the file
  // itself.
  auto created = create_file(long_path(4095), 0644);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), Error::FileNotFound);
}

// The kernel would refuse this length as well, with ENAMETOOLONG, so the error's name alone does
// not tell who refused. An errno still at 0 does.
TEST(FsSysPath, PathOf4096BytesFailsWithoutSystemCall) {
  errno = 0;
  auto opened = open_for_reading(long_path(4096));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Error::NameTooLong);
  EXPECT_EQ(errno, 0) << "no system call may have been made";

  errno = 0;
  auto created = create_file(long_path(4096), 0644);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), Error::NameTooLong);
  EXPECT_EQ(errno, 0);

  errno = 0;
  EXPECT_EQ(read_link(long_path(4096)).error(), Error::NameTooLong);
  EXPECT_EQ(errno, 0);
}

// ---- open_for_reading ----

TEST(FsOpenForReading, Flags) {
  ScratchDir dir;
  write_file(dir / "file", "x");
  auto file = open_for_reading(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_ACCMODE, O_RDONLY);

  // A directory opens, and reading it gives IsDir.
  auto directory = open_for_reading(dir.str());
  // Linux lets a directory be opened for reading and objects only at the read, so the error is
  // expected one step later.
  ASSERT_TRUE(directory);
  EXPECT_EQ(read_whole_file(directory->get(), 100).error(), Error::IsDir);

  // Root passes over permission bits and would open the file even with mode 0.
  if (::geteuid() != 0) {
    write_file(dir / "secret", "x");
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
    EXPECT_EQ(open_for_reading(dir / "secret").error(), Error::AccessDenied);
  }
}

// The packer tells the system's own text, so the code comes back beside the operation's name; a
// failure no system call made (a path refused by its length, a file over its limit) has code 0.
TEST(FsSysError, CodeBesideTheName) {
  ScratchDir dir;
  write_file(dir / "file", "x");
  // A link to itself, which the kernel gives up on with ELOOP.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  auto over = open_for_reading(dir / "file");
  ASSERT_TRUE(over);
  // The errors are kept as values while the table is built, so a later call's errno cannot change
  // an earlier entry.
  const struct {
    Error error;
    int code;
    Error name;
  } cases[] = {
      {open_for_reading(dir / "missing").error(), ENOENT, Error::FileNotFound},
      {open_for_reading(dir / "file/below").error(), ENOTDIR, Error::NotDir},
      {open_for_reading(dir / "loop").error(), ELOOP, Error::SymLinkLoop},
      {create_new_file((dir / "file").c_str(), 0644).error(), EEXIST, Error::PathAlreadyExists},
      {open_for_reading(long_path(4096)).error(), 0, Error::NameTooLong},
      {read_whole_file(-1, 10).error(), EBADF, Error::NotOpenForReading},
      {write_all(-1, std::string_view("x")).error(), EBADF, Error::NotOpenForWriting},
      {read_whole_file(over->get(), 0).error(), 0, Error::FileTooBig},
  };
  for (const auto& c : cases) {
    // Comparing with a name does not show the code, so the code is checked separately.
    EXPECT_EQ(c.error.code, c.code) << error_name(c.name);
    EXPECT_EQ(c.error, c.name) << c.code;
  }
}

// ---- read_whole_file ----

TEST(FsReadWholeFile, LimitIsInclusive) {
  ScratchDir dir;
  write_file(dir / "256", std::string(256, 'x'));
  // One byte past the limit has to be an error and not a result cut to 256 bytes.
  write_file(dir / "257", std::string(257, 'y'));

  auto at_limit = open_for_reading(dir / "256");
  ASSERT_TRUE(at_limit);
  auto bytes = read_whole_file(at_limit->get(), 256);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string(256, 'x'));

  auto over = open_for_reading(dir / "257");
  ASSERT_TRUE(over);
  EXPECT_EQ(read_whole_file(over->get(), 256).error(), Error::FileTooBig);
}

// One read into the caller's buffer for a file shorter than it, the whole file otherwise, and
// the limit as read_whole_file keeps it, whichever is larger.
TEST(FsReadSmallFile, EverySizeAroundTheBufferAndTheLimit) {
  // A file of 16 bytes just fills a buffer of 16, so that read alone cannot show the file has
  // ended. With a buffer of 257 and a limit of 256, a file of 257 fits the buffer and must still
  // be refused.
  struct Case {
    std::size_t buffer, limit, size;
    bool fits;
  } cases[] = {
      {16, 100, 0, true},    {16, 100, 15, true},    {16, 100, 16, true},
      {16, 100, 17, true},   {16, 100, 100, true},   {16, 100, 101, false},
      {257, 256, 256, true}, {257, 256, 257, false}, {257, 256, 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffer << " " << c.limit << " " << c.size);
    ScratchDir dir;
    std::string text(c.size, '\0');
    // The letters differ from place to place, so a part lost or doubled where the buffer ends
    // would show.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    write_file(dir / "f", text);
    auto file = open_for_reading(dir / "f");
    ASSERT_TRUE(file);
    std::vector<char> buffer(c.buffer);
    // Buffer and spill both have to outlive the comparison below, since the bytes may lie in
    // either.
    std::string spill;
    auto bytes = read_small_file(file->get(), buffer, c.limit, spill);
    if (c.fits) {
      ASSERT_TRUE(bytes) << error_name(bytes.error());
      EXPECT_EQ(*bytes, text);
    } else {
      EXPECT_EQ(bytes.error(), Error::FileTooBig);
    }
  }
  ScratchDir dir;
  auto directory = open_for_reading(dir.str());
  char buffer[16];
  std::string spill;
  EXPECT_EQ(read_small_file(directory->get(), buffer, 100, spill).error(), Error::IsDir);
}

TEST(FsReadWholeFile, EmptyLargeAndFromCurrentPosition) {
  ScratchDir dir;
  write_file(dir / "empty", "");
  auto empty = open_for_reading(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(read_whole_file(empty->get(), 256).value(), "");

  std::string big(100'000, '\0');
  // Multiples of 7 run through all 256 byte values before repeating, so zero bytes and those above
  // 127 are covered too.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(dir / "big", big);
  auto large = open_for_reading(dir / "big");
  ASSERT_TRUE(large);
  EXPECT_EQ(read_whole_file(large->get(), 1'000'000).value(), big);

  write_file(dir / "tail", "0123456789");
  auto tail = open_for_reading(dir / "tail");
  ASSERT_TRUE(tail);
  ASSERT_EQ(::lseek(tail->get(), 4, SEEK_SET), 4);
  // Six bytes remain after the seek and the limit is six, though the file has ten: the limit
  // counts what is read, not the file's size.
  EXPECT_EQ(read_whole_file(tail->get(), 6).value(), "456789");
}

TEST(FsReadWholeFile, BadDescriptor) { EXPECT_EQ(read_whole_file(-1, 10).error(), Error::NotOpenForReading); }

// ---- write_all ----

void ignore_signal(int) {}

// By default SIGPIPE would end the test process before write could return. With a handler in place
// the write fails with EPIPE, which is what the test needs to see; the old handling is put back at
// the end.
TEST(FsWriteAll, PipeWithoutReaderGivesBrokenPipe) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = ignore_signal; // as the launcher does at start-up
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &action, &previous), 0);

  int fds[2];
  // The reading end is closed before the write, since a pipe with a reader would just take the
  // five bytes.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  EXPECT_EQ(write_all(fds[1], std::string_view("hello")).error(), Error::BrokenPipe);
  ::close(fds[1]);

  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(FsWriteAll, WritesEverythingAndEmptySpanMakesNoCall) {
  ScratchDir dir;
  auto file = create_file(dir / "out", 0644);
  ASSERT_TRUE(file);
  std::string data(300'000, 'q');
  EXPECT_TRUE(write_all(file->get(), std::string_view(data)));
  EXPECT_TRUE(write_all(file->get(), std::string_view("!")));
  // Closes the file before it is read back. The second write went on where the first ended, hence
  // the "!" at the very end.
  file->reset();
  EXPECT_EQ(read_file(dir / "out"), data + "!");

  // An empty span on an invalid descriptor succeeds: no call is made.
  EXPECT_TRUE(write_all(-1, std::string_view()));
  // The same descriptor with one byte does fail, so the success above came from the empty span.
  EXPECT_EQ(write_all(-1, std::string_view("x")).error(), Error::NotOpenForWriting);

  auto read_only = open_for_reading(dir / "out");
  ASSERT_TRUE(read_only);
  // A valid descriptor opened only for reading gives the same name, as the system answers EBADF
  // for both.
  EXPECT_EQ(write_all(read_only->get(), std::string_view("x")).error(), Error::NotOpenForWriting);
}

// ---- create_file, create_new_file ----

TEST(FsCreateFile, ModeTruncationAndLinks) {
  ScratchDir dir;
  // Fixed here so that the modes expected below do not depend on the umask the tests were started
  // with.
  testutil::ScopedUmask umask(022);

  auto fresh = create_file(dir / "fresh", 0666);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(::fcntl(fresh->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::fcntl(fresh->get(), F_GETFL) & O_ACCMODE, O_WRONLY);
  struct stat st {};
  ASSERT_EQ(::fstat(fresh->get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u); // 0666 reduced by the umask

  // Without truncate the old bytes beyond the new ones stay; with it they go.
  write_file(dir / "keep", "0123456789");
  // The temporary result owns the descriptor until the statement ends, so it is open during the
  // write and closed before the file is read. Two bytes replace "01" and the other eight stay.
  ASSERT_TRUE(write_all(create_file(dir / "keep", 0644).value().get(), std::string_view("ab")));
  EXPECT_EQ(read_file(dir / "keep"), "ab23456789");
  ASSERT_TRUE(write_all(create_file(dir / "keep", 0644, /*truncate=*/true).value().get(), std::string_view("cd")));
  EXPECT_EQ(read_file(dir / "keep"), "cd");

  // A link is followed by create_file, never by create_new_file.
  ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(write_all(create_file(dir / "link", 0644).value().get(), std::string_view("via link")));
  EXPECT_EQ(read_file(dir / "target"), "via link");
  ::unlink((dir / "target").c_str());
  // The target was just removed, so the link dangles. Exclusive creation still refuses it, and the
  // next line shows that nothing was made through it.
  EXPECT_EQ(create_new_file((dir / "link").c_str(), 0644).error(), Error::PathAlreadyExists);
  EXPECT_FALSE(testutil::exists_no_follow(dir / "target"));

  auto made = create_new_file((dir / "new").c_str(), 0754);
  ASSERT_TRUE(made);
  ASSERT_EQ(::fstat(made->get(), &st), 0);
  // The umask 022 takes away only write bits of group and others, and 0754 has none, so it comes
  // through whole.
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  EXPECT_EQ(create_file(dir / "missing/file", 0644).error(), Error::FileNotFound);
  EXPECT_EQ(create_file(dir.str(), 0644).error(), Error::IsDir);
}

// ---- read_link ----

TEST(FsReadLink, TargetAndErrors) {
  ScratchDir dir;
  ASSERT_EQ(::symlink("some/where", (dir / "link").c_str()), 0);
  // The text comes back as stored, relative and unresolved, though nothing exists at that place.
  EXPECT_EQ(read_link(dir / "link").value(), "some/where");
  write_file(dir / "plain", "x");
  EXPECT_EQ(read_link(dir / "plain").error(), Error::NotLink);
  EXPECT_EQ(read_link(dir / "missing").error(), Error::FileNotFound);
  // Links of this kind under /proc can report a size of 0, so a length taken from lstat would not
  // do for reading them.
  EXPECT_FALSE(read_link("/proc/self/exe").value().empty());
}

} // namespace
} // namespace mendro
