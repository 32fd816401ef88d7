// The archive writer against the documented byte layout, and its output read back.
#include "format/archive.hpp"

#include <gtest/gtest.h>

namespace mendro {
namespace {

TEST(ArchiveWriter, WorkedExampleByteForByte) {
  ArchiveWriter writer;
  writer.add("a/b", "hi", 0100644);
  const std::string archive = std::move(writer).finish();
  // The length is given because the text holds zero bytes, at which a plain literal would end. It
  // adds up as 5 + 8 + 3 + 8 + 2 + 8 + 5 = 39. Each number takes eight bytes, lowest first, so
  // mode 0100644, which is 0x81a4, becomes a4 81 and six zeros.
  const std::string expected(
      "TREVZ"
      "\x03\0\0\0\0\0\0\0"
      "a/b"
      "\x02\0\0\0\0\0\0\0"
      "hi"
      "\xa4\x81\0\0\0\0\0\0"
      "TREVZ",
      39);
  EXPECT_EQ(archive, expected);
}

TEST(ArchiveWriter, EmptyArchiveIsTheTwoMagics) { EXPECT_EQ(ArchiveWriter().finish(), "TREVZTREVZ"); }

TEST(ArchiveWriter, ReadsBackInOrderWithEmptyAndBinaryContent) {
  // The literal is split after \x7f because E is a hex digit and would be read as part of the
  // escape.
  const std::string binary(
      "\0\xff\x7f"
      "ELF",
      6);
  ArchiveWriter writer;
  writer.add("z/last-written-first", binary, 0100755);
  writer.add("lib/.mendro", "", 0100644);
  writer.add("a", std::string(70000, 'x'), 0100444);
  const std::string archive = std::move(writer).finish();

  auto reader = open_archive(archive);
  ASSERT_TRUE(reader);
  struct Expected {
    std::string_view path, data;
    std::uint64_t mode;
  };
  // Expected holds only views, so the long string needs a name that outlives the loop.
  const std::string big(70000, 'x');
  for (const Expected& want : {Expected{"z/last-written-first", binary, 0100755}, Expected{"lib/.mendro", "", 0100644},
                               Expected{"a", big, 0100444}}) {
    auto entry = reader->next_entry();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->has_value());
    EXPECT_EQ((*entry)->path, want.path);
    EXPECT_EQ((*entry)->data, want.data);
    EXPECT_EQ((*entry)->mode, want.mode);
  }
  // The end is a success that holds no entry, which keeps it apart from a read error.
  auto end = reader->next_entry();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(ArchivePaths, WhatTheWriterMayCarry) {
  for (std::string_view path : {"a", "a/b", "erts-13.1.5/bin/erlexec", "lib/.mendro", "a/..b", "a/b."})
    EXPECT_TRUE(is_safe_archive_path(path)) << path;
  for (std::string_view path : {"", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "../a"})
    EXPECT_FALSE(is_safe_archive_path(path)) << path;
  // The explicit length 3 keeps the zero byte in the view.
  EXPECT_FALSE(is_safe_archive_path(std::string_view("a\0b", 3)));
}

} // namespace
} // namespace mendro
