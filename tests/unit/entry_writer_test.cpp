// The entries the archive parser reports written as files, however the decoded blocks cut the
// bytes, with executables pointed at the chosen loader.
#include "install/entry_writer.hpp"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "format/archive.hpp"
#include "format/interpreter_slot.hpp"
#include "support/elf.hpp"
#include "support/files.hpp"
#include "unit/install_support.hpp"

namespace mendro {
namespace {

using testutil::executable_naming;

using testutil::read_file;
using testutil::ScratchDir;
using testutil::tree;

constexpr std::string_view kDefaultLoader = "/tmp/libc-musl-default.so";

std::string u64(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

// An archive written by hand, record by record, so that damaged ones can be made too.
std::string record(std::string_view path, std::string_view data, std::uint64_t mode) {
  return u64(path.size()) + std::string(path) + u64(data.size()) + std::string(data) + u64(mode);
}
std::string archive_of(std::initializer_list<std::string> records) {
  std::string out(kArchiveMagic);
  for (const auto& r : records) out += r;
  return out + std::string(kArchiveMagic);
}

// The bytes fed PIECE at a time, as blocks of that size would hand them on.
Result<> write_in_pieces(const std::string& root, std::string_view archive, std::size_t piece,
                         std::string_view loader_path = kDefaultLoader) {
  ArchiveParser parser(archive.size());
  EntryWriter files(root, kDefaultLoader, loader_path);
  for (std::size_t at = 0; at < archive.size(); at += piece)
    if (auto written = write_entries(parser, files, archive.substr(at, piece)); !written) return written;
  return parser.finish();
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Cut anywhere: inside a length, a path, the data, the mode or the closing magic.
constexpr std::size_t kPieces[] = {1, 3, 8, 13, 64, 1 << 20};

TEST(EntryWriter, WritesTheSameTreeHoweverTheBytesArrive) {
  const std::string big(100'000, 'b');
  const std::string archive =
      archive_of({record("erts-16.1.2/bin/erlexec", "#!x", 0100755), record("lib/empty", "", 0100644),
                  record("lib/app/big.bin", big, 0100666), record("top", "t", 0100444)});
  testutil::ScopedUmask umask(022);
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    ScratchDir dir;
    ASSERT_TRUE(write_in_pieces(dir.str(), archive, piece));
    EXPECT_EQ(tree(dir.str()), (std::vector<std::string>{"erts-16.1.2", "erts-16.1.2/bin", "erts-16.1.2/bin/erlexec",
                                                         "lib", "lib/app", "lib/app/big.bin", "lib/empty", "top"}));
    EXPECT_EQ(read_file(dir / "erts-16.1.2/bin/erlexec"), "#!x");
    EXPECT_TRUE(read_file(dir / "lib/app/big.bin") == big);
    EXPECT_EQ(read_file(dir / "lib/empty"), "");
    // The mode, known before the file is made or only after its data, less the umask either way.
    EXPECT_EQ(mode_of(dir / "erts-16.1.2/bin/erlexec"), 0100755u);
    EXPECT_EQ(mode_of(dir / "lib/app/big.bin"), 0100644u);
    EXPECT_EQ(mode_of(dir / "top"), 0100444u);
  }
}

// The parser's own errors are its test's; here, that nothing is written past one, and what only the
// files' creation finds.
TEST(EntryWriter, StopsAtTheFirstEntryThatCannotBeWritten) {
  const std::string good = record("a", "1", 0100644);
  struct Case {
    const char* name;
    std::string archive;
    Error expected;
  } cases[] = {
      {"unsafe path", archive_of({good, record("../x", "2", 0100644), record("b", "3", 0100644)}), Error::BadPathName},
      {"file, then a child of it", archive_of({good, record("a/b", "2", 0100644)}), Error::NotDir},
      {"child, then its parent as a file", archive_of({record("a/b", "2", 0100644), good}), Error::NotDir},
  };
  for (auto& c : cases)
    for (std::size_t piece : kPieces) {
      ScratchDir dir;
      auto written = write_in_pieces(dir.str(), c.archive, piece);
      ASSERT_FALSE(written) << c.name << ", pieces of " << piece;
      EXPECT_EQ(written.error(), c.expected) << c.name << ", pieces of " << piece;
      EXPECT_FALSE(testutil::exists_no_follow(dir / "../x")) << c.name;
      EXPECT_FALSE(testutil::exists_no_follow(dir / "b")) << c.name;
    }
}

TEST(EntryWriter, ExecutablesNameTheChosenLoaderHoweverTheBytesArrive) {
  const std::string own = "/home/u/.mendro/app/libc-musl-default.so";
  const std::string small = executable_naming(kDefaultLoader, 4), large = executable_naming(kDefaultLoader, 200'000);
  const std::string late = executable_naming(kDefaultLoader, 200'000, true);
  const std::string elsewhere = executable_naming("/lib/ld-musl-x86_64.so.1", 4);
  const std::string archive = archive_of(
      {record("bin/small", small, 0100755), record("bin/large", large, 0100755), record("bin/late", late, 0100755),
       record("bin/elsewhere", elsewhere, 0100755), record("bin/script", "#!/bin/sh\n", 0100755)});
  for (std::size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    ScratchDir dir;
    ASSERT_TRUE(write_in_pieces(dir.str(), archive, piece, own));
    EXPECT_EQ(testutil::interpreter_of(read_file(dir / "bin/small")), own);
    const std::string written = read_file(dir / "bin/large");
    EXPECT_EQ(testutil::interpreter_of(written), own);
    EXPECT_EQ(written.size(), large.size());
    EXPECT_TRUE(written.substr(written.size() - 200'000) == std::string(200'000, 'c'));
    const std::string moved = read_file(dir / "bin/late");
    EXPECT_EQ(testutil::interpreter_of(moved), own) << "an entry past the head";
    EXPECT_EQ(moved.size(), late.size());
    EXPECT_TRUE(moved.ends_with("end"));
    EXPECT_EQ(read_file(dir / "bin/elsewhere"), elsewhere) << "another loader's name stays";
    EXPECT_EQ(read_file(dir / "bin/script"), "#!/bin/sh\n");
  }
}

} // namespace
} // namespace mendro
