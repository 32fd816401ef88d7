#include "core/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/open_path.hpp"
#include "core/program.hpp"
#include "support/files.hpp"

namespace mendro {
namespace {

using enum ErrorName;

// What callers rely on: the names an operation gives a code its own way, the common names the
// launcher decides by, and Unexpected for a code the operation does not list.
TEST(SysErrorNames, EachOperationsOwnNamesAndUnexpectedForTheRest) {
  const struct {
    SysOp op;
    int code;
    Error name;
  } cases[] = {
      // Names of the operation's own.
      {SysOp::Open, EINVAL, BadPathName},
      {SysOp::Read, EBADF, NotOpenForReading},
      {SysOp::Write, EBADF, NotOpenForWriting},
      {SysOp::Readlink, EINVAL, NotLink},
      {SysOp::Readlink, EIO, FileSystem},
      {SysOp::Exec, EINVAL, InvalidExe},
      {SysOp::Exec, ELOOP, FileSystem},
      {SysOp::Unlink, EBUSY, FileBusy},
      {SysOp::Unlink, EEXIST, DirNotEmpty},
      {SysOp::Rename, ENOTEMPTY, PathAlreadyExists},
      {SysOp::Sync, EINVAL, ReadOnlyFileSystem},
      // The names other codes have everywhere, where the launcher decides by them.
      {SysOp::Open, ENOENT, FileNotFound},
      {SysOp::Open, EEXIST, PathAlreadyExists},
      {SysOp::Open, ENOTDIR, NotDir},
      {SysOp::Mkdir, EACCES, AccessDenied},
      {SysOp::Mkdir, EROFS, ReadOnlyFileSystem},
      {SysOp::Unlink, ENOTEMPTY, DirNotEmpty},
      {SysOp::Write, ENOSPC, NoSpaceLeft},
      {SysOp::Write, EDQUOT, DiskQuota},
      {SysOp::Listing, EACCES, AccessDenied},
      // A creation on a read-only file system or past a quota, a status of a path gone meanwhile.
      {SysOp::Open, EROFS, ReadOnlyFileSystem},
      {SysOp::Open, EDQUOT, DiskQuota},
      {SysOp::Access, ENOENT, FileNotFound},
      {SysOp::Access, ENOTDIR, NotDir},
      // Codes the operation does not list, though others do.
      {SysOp::Listing, ENOTDIR, Unexpected},
      {SysOp::Read, EACCES, Unexpected},
      {SysOp::Mkdir, EINVAL, Unexpected},
      {SysOp::Sync, EBADF, Unexpected},
      {SysOp::Open, 0, Unexpected},
      {SysOp::Open, 4095, Unexpected},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Error::of(c.op, c.code), c.name) << "operation " << int(c.op) << ", code " << c.code;
}

// A failure no system call made keeps its name; one that a call made takes its table's.
TEST(SysErrorNames, NamedFailuresKeepTheirName) {
  EXPECT_EQ(Error(FileTooBig), FileTooBig);
  EXPECT_EQ(Error(FileTooBig).code, 0);
  EXPECT_EQ(Error::of(SysOp::Open, ENAMETOOLONG), NameTooLong);
}

// Missing is what the system said, whatever name the call's table gives the code (the access
// table has none for ENOENT), and for a failure no call made, its name.
TEST(SysErrorNames, MissingIsTheSystemsWordOrTheName) {
  const struct {
    Error error;
    bool missing, missing_on_the_way;
  } cases[] = {
      {Error::of(SysOp::Access, ENOENT), true, true},
      {Error::of(SysOp::Open, ENOENT), true, true},
      {Error::of(SysOp::Status, ENOTDIR), false, true},
      {Error::of(SysOp::Open, EACCES), false, false},
      {Error(FileNotFound), true, true},
      {Error(NotDir), false, true},
      {Error(Unexpected), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(error_name(c.error)) + ", code " + std::to_string(c.error.code));
    EXPECT_EQ(c.error.is_missing(), c.missing);
    EXPECT_EQ(c.error.is_missing(/*on_the_way=*/true), c.missing_on_the_way);
  }
}

// What the launcher decides by, from real calls through the system layer: each failure the
// system makes for a plain cause (not there, there already, not a directory, in the way) reaches
// the caller under the name that tells that cause.
TEST(SysErrorNames, RealFailuresArriveUnderTheirCausesName) {
  testutil::ScratchDir dir;
  const std::string file = dir / "file", sub = dir / "sub", full = dir / "full", loop = dir / "loop";
  testutil::write_file(file, "text");
  std::filesystem::create_directory(sub);
  std::filesystem::create_directory(full);
  testutil::write_file(full + "/inside", "");
  std::filesystem::create_symlink("loop", loop);
  const std::string junk = dir / "junk";
  testutil::write_file(junk, std::string(64, '\0'));
  std::filesystem::permissions(junk, std::filesystem::perms::owner_all);

  const auto opened = [](const std::string& path, int flags) {
    auto sys_path = SysPath::from(path);
    return sys_path ? open_sys_path(*sys_path, flags) : Result<Fd>(std::unexpected(sys_path.error()));
  };
  const auto error_of = [](const auto& result) -> ErrorName { return result ? Error::Unexpected : result.error().name; };
  const struct {
    const char* what;
    std::function<ErrorName()> call;
    Error name;
  } cases[] = {
      {"open a missing file", [&] { return error_of(open_for_reading(dir / "missing")); }, FileNotFound},
      {"open through a file", [&] { return error_of(open_for_reading(file + "/x")); }, NotDir},
      {"open a symbolic link loop", [&] { return error_of(open_for_reading(loop)); }, SymLinkLoop},
      {"open a directory for writing", [&] { return error_of(opened(sub, O_WRONLY)); }, IsDir},
      {"create a file that is there", [&] { return error_of(create_new_file(file.c_str(), 0600)); }, PathAlreadyExists},
      {"create a file in a missing directory", [&] { return error_of(create_file(dir / "no/f", 0600)); }, FileNotFound},
      {"make a directory in a missing one", [&] { return error_of(make_directory((dir / "no/d").c_str())); },
       FileNotFound},
      {"make parents through a file", [&] { return error_of(make_parents(file + "/a/b")); }, NotDir},
      {"make a directory below a file", [&] { return error_of(make_directory((file + "/d").c_str())); }, NotDir},
      {"remove a directory that holds a file", [&] { return error_of(remove_empty_directory(full)); }, DirNotEmpty},
      {"read a file as a link", [&] { return error_of(read_link(file)); }, NotLink},
      {"read a missing link", [&] { return error_of(read_link(dir / "missing")); }, FileNotFound},
      {"read what was opened for writing",
       [&] {
         auto fd = opened(file, O_WRONLY);
         char byte;
         return fd ? error_of(read_some(fd->get(), {&byte, 1})) : Error::Unexpected;
       },
       NotOpenForReading},
      {"write what was opened for reading",
       [&] {
         auto fd = opened(file, O_RDONLY);
         return fd ? error_of(write_all(fd->get(), std::string_view("x"))) : Error::Unexpected;
       },
       NotOpenForWriting},
      {"run a file that is no program",
       [&] {
         char* argv[] = {const_cast<char*>(junk.c_str()), nullptr};
         char* envp[] = {nullptr};
         return execute(junk.c_str(), argv, envp);
       },
       InvalidExe},
      {"run a missing program",
       [&] {
         const std::string missing = dir / "missing";
         char* argv[] = {const_cast<char*>(missing.c_str()), nullptr};
         char* envp[] = {nullptr};
         return execute(missing.c_str(), argv, envp);
       },
       FileNotFound},
      {"open a path over the system's limit",
       [&] { return error_of(open_for_reading(dir.str() + "/" + std::string(kMaxSysPath, 'x'))); }, NameTooLong},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.name) << c.what;
}

} // namespace
} // namespace mendro
