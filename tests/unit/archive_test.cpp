// The archive format: the writer against the documented bytes, and the one parser over every way
// its bytes can arrive, whole in memory (the reader) or a piece at a time (as the decoded blocks
// hand them on), which must all walk alike.
#include "format/archive.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mendro {
namespace {

using namespace std::string_literals;

std::string u64(std::uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Written by hand, so that damaged records can be made too.
std::string record(std::string_view path, std::string_view data, std::uint64_t mode) {
  return u64(path.size()) + std::string(path) + u64(data.size()) + std::string(data) + u64(mode);
}

struct Seen {
  std::string path, data;
  std::uint64_t mode;
  bool operator==(const Seen&) const = default;
};

// The records a walk yielded, and the error that ended it, if any.
struct Walk {
  std::vector<Seen> entries;
  std::optional<Error> error;
  bool operator==(const Walk&) const = default;
};

void PrintTo(const Walk& walk, std::ostream* os) {
  for (const auto& e : walk.entries) *os << "[" << e.path << ", " << e.data.size() << " bytes, " << e.mode << "] ";
  *os << (walk.error ? std::string(error_name(*walk.error)) : "end");
}

// The reader over the archive held whole: every view lies inside it, nothing is copied.
Walk read_whole(std::string_view archive, ArchivePaths paths) {
  Walk walk;
  auto reader = open_archive(archive, paths);
  if (!reader) return {{}, reader.error()};
  for (;;) {
    auto entry = reader->next_entry();
    if (!entry) walk.error = entry.error();
    if (!entry || !*entry) return walk;
    const auto& e = **entry;
    EXPECT_TRUE(e.path.data() >= archive.data() && e.data.data() + e.data.size() <= archive.data() + archive.size());
    walk.entries.push_back({std::string(e.path), std::string(e.data), e.mode});
  }
}

// The parser over the archive in pieces of PIECE bytes. A mode reported at a record's start is the
// one its end reports; after an error in a step every later one fails alike.
Walk parse_in_pieces(std::string_view archive, std::size_t piece, ArchivePaths paths) {
  Walk walk;
  ArchiveParser parser(archive.size(), paths);
  std::optional<std::uint64_t> early_mode;
  auto failed = [&](Error error) {
    std::string_view more = "x";
    EXPECT_EQ(parser.next(more).error(), error);
    EXPECT_EQ(parser.finish().error(), error);
    walk.error = error;
    return walk;
  };
  auto ended = [&](Error error) {
    walk.error = error;
    return walk;
  };
  for (std::size_t at = 0; at < archive.size(); at += piece) {
    std::string_view bytes = archive.substr(at, piece);
    for (bool more = true; more;) {
      auto event = parser.next(bytes);
      if (!event) return failed(event.error());
      switch (event->kind) {
        case ArchiveEvent::Kind::Start:
          walk.entries.push_back({std::string(event->path), "", 0});
          early_mode = event->mode;
          break;
        case ArchiveEvent::Kind::Data:
          EXPECT_FALSE(event->data.empty());
          walk.entries.back().data += event->data;
          break;
        case ArchiveEvent::Kind::End:
          walk.entries.back().mode = *event->mode;
          if (early_mode) {
            EXPECT_EQ(*early_mode, *event->mode);
          }
          break;
        case ArchiveEvent::Kind::NeedBytes:
        case ArchiveEvent::Kind::Done: more = false; break;
      }
    }
    EXPECT_TRUE(bytes.empty());
  }
  if (auto finished = parser.finish(); !finished) return ended(finished.error());
  return walk;
}

// Cut anywhere: inside a length, a path, the data, the mode or the closing magic.
constexpr std::size_t kPieces[] = {1, 3, 8, 13, 64, 1 << 20};

// Every way of walking ARCHIVE must give WANT.
void expect_every_walk(std::string_view archive, const Walk& want, ArchivePaths paths = ArchivePaths::Checked) {
  EXPECT_EQ(read_whole(archive, paths), want) << "whole";
  for (std::size_t piece : kPieces) EXPECT_EQ(parse_in_pieces(archive, piece, paths), want) << "pieces of " << piece;
}

const std::string kMagic(kArchiveMagic);

TEST(Archive, WorkedExampleByteForByte) {
  ArchiveWriter writer;
  writer.add("a/b", "hi", 0100644);
  const std::string archive = std::move(writer).finish();
  EXPECT_EQ(archive, "TREVZ"s + "\x03\0\0\0\0\0\0\0"s + "a/b" + "\x02\0\0\0\0\0\0\0"s + "hi" + "\xa4\x81\0\0\0\0\0\0"s +
                         "TREVZ");
  EXPECT_EQ(archive.size(), 39u);
  expect_every_walk(archive, {{{"a/b", "hi", 0100644}}, std::nullopt});
}

TEST(Archive, ReadsBackWhatTheWriterWroteInStoredOrder) {
  const std::string binary(
      "\0\xff\x7f"
      "ELF",
      6),
      big(70'000, 'x');
  struct Case {
    const char* name;
    std::vector<Seen> entries;
  } cases[] = {
      {"the magics alone", {}},
      {"empty and binary content, not sorted",
       {{"z/last-written-first", binary, 0100755}, {"lib/.mendro", "", 0100644}, {"a", big, 0100444}}},
      {"an empty file last", {{"a", "1", 0100644}, {"lib/.mendro", "", 0100644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveWriter writer;
    for (const auto& e : c.entries) writer.add(e.path, e.data, e.mode);
    const std::string archive = std::move(writer).finish();
    if (c.entries.empty()) {
      EXPECT_EQ(archive, "TREVZTREVZ");
    }
    expect_every_walk(archive, {c.entries, std::nullopt});
  }
}

TEST(Archive, DamageEndsTheWalkAlikeHoweverTheBytesArrive) {
  const std::string good = record("f", "hi", 0100644);
  const Seen first{"f", "hi", 0100644};
  struct Case {
    const char* name;
    std::string archive;
    Error expected;
    std::vector<Seen> before; // yielded before the error
  } cases[] = {
      {"another magic", "TREVY" + good + kMagic, Error::BadHeader, {}},
      {"lower case magic", "trevzTREVZ", Error::BadHeader, {}},
      {"shorter than the magic", "TREV", Error::BadHeader, {}},
      {"nothing at all", "", Error::BadHeader, {}},
      {"path length past the end", kMagic + u64(1000) + "f" + u64(0) + u64(0) + kMagic, Error::CorruptedData, {}},
      {"path length near 2^64", kMagic + u64(~std::uint64_t(0) - 3) + "f" + kMagic, Error::CorruptedData, {}},
      {"data length past the end", kMagic + u64(1) + "f" + u64(1u << 20) + "x" + kMagic, Error::CorruptedData, {}},
      {"data length near 2^64",
       kMagic + u64(1) + "f" + u64(~std::uint64_t(0)) + "xxxxxxxx" + kMagic,
       Error::CorruptedData,
       {}},
      {"mode cut short", kMagic + u64(1) + "f" + u64(0) + "\x01\x02" + kMagic, Error::CorruptedData, {}},
      {"mode ends inside the closing magic",
       kMagic + u64(1) + "f" + u64(0) + "\x01\x02\x03" + kMagic,
       Error::CorruptedData,
       {}},
      {"record runs into the closing magic", kMagic + u64(1) + "f" + u64(4) + "ab" + kMagic, Error::CorruptedData, {}},
      {"no room for a length", kMagic + "abc" + kMagic, Error::CorruptedData, {}},
      {"a length cut short after a record",
       kMagic + good + u64(1).substr(0, 4) + kMagic,
       Error::CorruptedData,
       {first}},
      {"second record cut", kMagic + good + u64(3) + kMagic, Error::CorruptedData, {first}},
      {"no closing magic", kMagic + good, Error::CorruptedData, {}},
      {"unsafe path after a good one",
       kMagic + good + record("../x", "2", 0100644) + kMagic,
       Error::BadPathName,
       {first}},
      {"empty path", kMagic + record("", "2", 0100644) + kMagic, Error::BadPathName, {}},
      // The record is judged whole first: one both cut short and unsafe is the cut's.
      {"unsafe and cut short", kMagic + u64(4) + "../x" + u64(1000) + kMagic, Error::CorruptedData, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_every_walk(c.archive, {c.before, c.expected});
  }
}

// The parser is told the archive's size (the recorded payload size): bytes must end exactly there.
TEST(ArchiveParser, TheWalkMustEndWhereTheArchiveDoes) {
  ArchiveWriter writer;
  writer.add("f", "hi", 0100644);
  const std::string archive = std::move(writer).finish();
  struct Case {
    const char* name;
    std::uint64_t declared;
    std::string given;
  } cases[] = {
      {"declared one byte short", archive.size() - 1, archive},
      {"declared one byte long", archive.size() + 1, archive},
      {"a byte more than declared", archive.size(), archive + "x"},
      {"cut in the closing magic", archive.size(), archive.substr(0, archive.size() - 2)},
  };
  for (const auto& c : cases) {
    ArchiveParser parser(c.declared);
    std::string_view bytes(c.given);
    Result<> walked{};
    while (walked && !bytes.empty()) {
      auto event = parser.next(bytes);
      if (!event) walked = fail(event.error());
    }
    if (walked) walked = parser.finish();
    EXPECT_EQ(walked, fail(Error::CorruptedData)) << c.name;
  }
}

TEST(ArchivePaths, UnsafeOnesEndTheWalkUnlessTakenAsStored) {
  const std::string unsafe[] = {"",  "/etc/passwd", "a//b", "a/",     "./a",       "a/./b",       "..",
                                ".", "../x",        "a/..", "a/../b", "a/../../b", "nul\0inside"s};
  const std::string safe[] = {"a",           ".hidden", "..a", "a..", "a/.b/c...", "erts-16.1.2/bin/erlexec",
                              "lib/.mendro", "\xff\xfe"};
  auto archive_holding = [](const std::string& path) {
    ArchiveWriter writer;
    writer.add(path, "x", 0100644);
    return std::move(writer).finish();
  };
  for (const auto& path : unsafe) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(is_safe_archive_path(path));
    expect_every_walk(archive_holding(path), {{}, Error::BadPathName});
    expect_every_walk(archive_holding(path), {{{path, "x", 0100644}}, std::nullopt}, ArchivePaths::AsStored);
  }
  for (const auto& path : safe) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(is_safe_archive_path(path));
    expect_every_walk(archive_holding(path), {{{path, "x", 0100644}}, std::nullopt});
  }
}

} // namespace
} // namespace mendro
