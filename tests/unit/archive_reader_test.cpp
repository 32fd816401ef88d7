/*
 * Checks the archive reader against byte strings built by hand and against what ArchiveWriter
 * produces. A record is path length, path, data length, data and mode, with the numbers in eight
 * bytes each, and the records stand between two magics. Most tests go through walk, which pulls
 * entries until the reader reports the end or an error. Entries are views into the archive, so its
 * buffer must outlive any use of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/archive.hpp"

namespace mendro {
namespace {

using namespace std::string_literals;

// Lowest byte first: 0100644 is 0x81a4, so it becomes a4 81 and six zero bytes.
std::string u64(std::uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Every entry, or the first error.
Result<std::vector<ArchiveEntry>> walk(std::string_view archive) {
  auto reader = open_archive(archive);
  if (!reader) return fail(reader.error());
  std::vector<ArchiveEntry> entries;
  for (;;) {
    auto entry = reader->next_entry();
    // A result has three states: an error, an empty optional at the end, or an entry. The error
    // must be ruled out before the optional is looked at.
    if (!entry) return fail(entry.error());
    if (!*entry) return entries;
    entries.push_back(**entry);
  }
}

TEST(ArchiveReader, MagicsAloneHoldNothing) {
  auto entries = walk("TREVZTREVZ");
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(ArchiveReader, WorkedExample) {
  // The s suffix keeps the NUL bytes, where a plain literal would stop at the first. The sizes add
  // up to 5+8+3+8+2+8+5 = 39.
  const std::string bytes =
      "TREVZ"s + "\x03\0\0\0\0\0\0\0"s + "a/b" + "\x02\0\0\0\0\0\0\0"s + "hi" + "\xa4\x81\0\0\0\0\0\0"s + "TREVZ";
  ASSERT_EQ(bytes.size(), 39u);
  auto entries = walk(bytes);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, "a/b");
  EXPECT_EQ((*entries)[0].data, "hi");
  EXPECT_EQ((*entries)[0].mode, 0100644u);
  // The writer produces the same bytes.
  ArchiveWriter writer;
  writer.add("a/b", "hi", 0100644);
  EXPECT_EQ(std::move(writer).finish(), bytes);
}

TEST(ArchiveReader, ZeroLengthEntryAndStoredOrder) {
  ArchiveWriter writer;
  writer.add("z/last-in-name", "1", 0100755);
  writer.add("lib/.mendro", "", 0100644);
  writer.add("a", std::string(5000, 'x'), 0100444);
  const std::string archive = std::move(writer).finish(); // the entries are views into it
  auto entries = walk(archive);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].path, "z/last-in-name");
  EXPECT_EQ((*entries)[1].path, "lib/.mendro");
  EXPECT_TRUE((*entries)[1].data.empty());
  EXPECT_EQ((*entries)[1].mode, 0100644u);
  EXPECT_EQ((*entries)[2].data.size(), 5000u);
  EXPECT_EQ((*entries)[2].mode, 0100444u);
}

TEST(ArchiveReader, WrongMagicFailsFirst) {
  for (std::string_view bytes : {"TREVYTREVZ", "TREV", "", "trevzTREVZ"})
    EXPECT_EQ(walk(bytes).error(), Error::BadHeader) << bytes;
}

TEST(ArchiveReader, NothingIsReadPastTheBuffer) {
  // This record is valid, so in the case that uses it only the length after it can cause the
  // failure.
  const std::string good_record = u64(1) + "f" + u64(2) + "hi" + u64(0100644);
  struct Case {
    const char* name;
    std::string body; // between the magics
  } cases[] = {
      {"path length past the end", u64(1000) + "f" + u64(0) + u64(0)},
      {"path length near 2^64", u64(~std::uint64_t(0) - 3) + "f"},
      {"data length past the end", u64(1) + "f" + u64(1u << 20) + "x"},
      {"data length near 2^64", u64(1) + "f" + u64(~std::uint64_t(0)) + "xxxxxxxx"},
      {"mode cut short", u64(1) + "f" + u64(0) + "\x01\x02"},
      {"mode ends inside the end magic", u64(1) + "f" + u64(0) + "\x01\x02\x03"},
      {"record runs into the end magic", u64(1) + "f" + u64(4) + "ab"},
      {"second record cut", good_record + u64(3)},
  };
  // The lengths near 2^64 catch sums that wrap: a path starts at offset 13, and 13 + (2^64 - 4)
  // comes to 9, which looks in range. Three mode bytes plus the five of the end magic make exactly
  // eight, so the magic must not count as record data.
  for (auto& c : cases) {
    auto entries = walk("TREVZ" + c.body + "TREVZ");
    ASSERT_FALSE(entries) << c.name;
    EXPECT_EQ(entries.error(), Error::CorruptedData) << c.name;
  }
}

// Steps the reader by hand, since walk drops the entries it has gathered when an error follows.
TEST(ArchiveReader, EntriesBeforeABadRecordAreYielded) {
  std::string archive = "TREVZ" + u64(1) + "f" + u64(2) + "hi" + u64(0100644) + u64(99) + "TREVZ";
  auto reader = open_archive(archive);
  ASSERT_TRUE(reader);
  auto first = reader->next_entry();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->path, "f");
  EXPECT_EQ(reader->next_entry().error(), Error::CorruptedData);
}

TEST(ArchiveReader, UnsafePathsAreRefused) {
  const std::string unsafe[] = {"",   "/etc/passwd", "a//b", "a/",        "./a",         "a/./b",
                                "..", "../x",        "a/..", "a/../../b", "nul\0inside"s};
  for (const auto& path : unsafe) {
    ArchiveWriter writer;
    writer.add(path, "x", 0100644);
    EXPECT_EQ(walk(std::move(writer).finish()).error(), Error::BadPathName) << path;
  }
  // Dots matter only when they make up a whole component, and bytes that are not UTF-8 are
  // accepted.
  const std::string safe[] = {"a", ".hidden", "..a", "a..", "a/.b/c...", "erts-16.1.2/bin/erlexec", "\xff\xfe"};
  for (const auto& path : safe) {
    ArchiveWriter writer;
    writer.add(path, "x", 0100644);
    // The archive is a temporary that is gone after this line, so only the number of entries may
    // be checked.
    auto entries = walk(std::move(writer).finish());
    ASSERT_TRUE(entries) << path;
    EXPECT_EQ(entries->size(), 1u);
  }
}

} // namespace
} // namespace mendro
