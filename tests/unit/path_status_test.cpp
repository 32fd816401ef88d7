/*
 * Checks path queries, private directory creation and child program runs against real files and
 * processes. The two path tests build their fixtures in a scratch directory of their own and share
 * no state, so they can run in any order. Results arrive either as a value or as an Error, and the
 * tests compare the Error itself, so a refusal for the wrong cause fails too.
 */
#include "core/path_status.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "core/child_program.hpp"
#include "core/private_directory.hpp"
#include "core/sys_path.hpp"
#include "support/files.hpp"

namespace mendro {
namespace {

// What each kind of file is taken for, through a link and without following it.
TEST(PathStatus, KindsFollowedAndNot) {
  testutil::ScratchDir dir;
  testutil::write_file(dir / "file", "12345");
  std::filesystem::create_directory(dir / "dir");
  std::filesystem::create_symlink("file", dir / "link");
  std::filesystem::create_symlink("missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock";
  // Strictly less, because the copy below adds no terminator: the last byte of sun_path has to
  // stay the zero that the initialisation put there.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  // Binding creates the socket file, which stays in the directory after the descriptor is closed,
  // so the cases below still find it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  const struct {
    std::string path;
    FileKind followed, itself;
  } cases[] = {
      {dir / "file", FileKind::Regular, FileKind::Regular}, {dir / "dir", FileKind::Directory, FileKind::Directory},
      {dir / "link", FileKind::Regular, FileKind::Link},    {dir / "fifo", FileKind::Fifo, FileKind::Fifo},
      {sock_path, FileKind::Socket, FileKind::Socket},      {"/dev/null", FileKind::CharDevice, FileKind::CharDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The two calls differ only for the link: followed, it is the regular file it points to; with
    // Links::Stay it is the link itself.
    auto followed = path_status(c.path), itself = path_status(c.path, Links::Stay);
    ASSERT_TRUE(followed && itself);
    EXPECT_EQ(followed->kind, c.followed);
    EXPECT_EQ(itself->kind, c.itself);
  }
  auto file = path_status(dir / "file");
  EXPECT_EQ(file->size, 5u);
  // The mode is set by chmod because the umask does not touch that: 0100640 & 07777 leaves exactly
  // 0640, without the file type bits.
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
  EXPECT_EQ(path_status(dir / "file")->mode & 07777, 0640u);
  EXPECT_EQ(file->mode & S_IFMT, std::uint64_t(S_IFREG));

  EXPECT_EQ(path_status(dir / "dangling").error(), Error::FileNotFound);
  EXPECT_EQ(path_status(dir / "dangling", Links::Stay)->kind, FileKind::Link);
  EXPECT_EQ(path_status(dir / "file/below").error(), Error::NotDir);
  EXPECT_EQ(path_status(dir.str() + "/" + std::string(kMaxSysPath, 'x')).error(), Error::NameTooLong);
}

TEST(PathStatus, ResolvedPathAndCreation) {
  testutil::ScratchDir dir;
  testutil::write_file(dir / "file", "");
  std::filesystem::create_directory(dir / "dir");
  std::filesystem::create_symlink("dir/../file", dir / "link");
  // The scratch directory may itself lie below a symbolic link, so the expected paths start from
  // its canonical form.
  const std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(resolved_path(dir / "link").value_or("?"), real + "/file");
  EXPECT_EQ(resolved_path(dir / "dir/./../dir").value_or("?"), real + "/dir");
  EXPECT_EQ(resolved_path(dir / "missing").error(), Error::FileNotFound);

  EXPECT_TRUE(can_create_in(dir / "dir"));
  EXPECT_EQ(can_create_in(dir / "missing").error(), Error::FileNotFound);

  auto made = make_private_directory(dir / "private-XXXXXX");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->starts_with(dir / "private-"));
  // The six X are replaced in place, so the name made is as long as its template.
  EXPECT_EQ(made->size(), (dir / "private-XXXXXX").size());
  EXPECT_EQ(path_status(*made)->kind, FileKind::Directory);
  EXPECT_EQ(path_status(*made)->mode & 07777, 0700u);
  EXPECT_FALSE(make_private_directory(dir / "missing/private-XXXXXX"));
}

// How a program run to its end ended, with its standard output and error in one stream.
TEST(ChildProgram, EndsAndOutput) {
  // For a program that exited, value is its exit status; for one ended by a signal it is the
  // signal number, so TERM gives 15.
  const struct {
    const char* script;
    bool exited;
    int value;
    std::string output;
  } cases[] = {
      {"echo out; echo err >&2", true, 0, "out\nerr\n"},
      {"printf partial; exit 3", true, 3, "partial"},
      {"read line && echo read || echo none", true, 0, "none\n"}, // standard input is /dev/null
      {"kill -TERM $$", false, 15, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto end = run_to_end({"sh", "-c", c.script});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exited, c.exited);
    EXPECT_EQ(end->value, c.value);
    EXPECT_EQ(end->output, c.output);
  }
  // A program that cannot be found fails the call itself, rather than giving a result whose status
  // a shell would report as 127.
  auto missing = run_to_end({"mendro-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().op, SysOp::Spawn);
  EXPECT_EQ(missing.error(), Error::FileNotFound);
}

} // namespace
} // namespace mendro
