/*
 * Checks join_path against a table: one slash stands between pieces, at most one of two touching
 * slashes is dropped, and an empty piece adds neither text nor a slash.
 */
#include "core/sys_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mendro {
namespace {

struct JoinCase {
  std::vector<std::string_view> pieces;
  std::string_view joined;
};

TEST(FsJoinPath, Table) {
  const JoinCase cases[] = {
      {{"/a/", "/b"}, "/a/b"},
      {{"a", "b"}, "a/b"},
      {{"/a/", "b"}, "/a/b"},
      {{"/a", "/b"}, "/a/b"},
      {{"/x/", ".mendro"}, "/x/.mendro"},
      {{"/home/u", ".local", "share", ".mendro"}, "/home/u/.local/share/.mendro"},
      {{"", ".mendro"}, ".mendro"},
      {{"a", "", "b"}, "a/b"},
      {{"a", ""}, "a"},
      {{"", ""}, ""},
      {{"a//", "//b"}, "a///b"}, // only one of the two touching slashes is dropped
      {{"a/", "b/"}, "a/b/"},    // a trailing slash stays
      {{"/", "b"}, "/b"},
      {{"dir", "_metadata.json"}, "dir/_metadata.json"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // A braced list has its length fixed in the source, so each piece count needs its own call. A
    // row with a count not handled here fails the test at default; add a case along with such a
    // row.
    switch (c.pieces.size()) {
      case 2: joined = join_path({c.pieces[0], c.pieces[1]}); break;
      case 3: joined = join_path({c.pieces[0], c.pieces[1], c.pieces[2]}); break;
      case 4: joined = join_path({c.pieces[0], c.pieces[1], c.pieces[2], c.pieces[3]}); break;
      default: FAIL();
    }
    EXPECT_EQ(joined, c.joined) << "pieces: " << ::testing::PrintToString(c.pieces);
  }
}

} // namespace
} // namespace mendro
