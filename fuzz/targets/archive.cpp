// The archive parser over arbitrary decoded bytes, whole (open_archive and next_entry, as verify,
// inspect and the block plan read it) and in pieces (as the launcher's unpacking is handed them),
// which must walk alike. The bytes sit in a buffer of exactly their size, so any read past the end
// is caught by AddressSanitizer. Every yielded entry must lie inside the buffer, after the previous
// one and before the end magic, and name a path that stays inside the installation directory; the
// walk must end (no entry is yielded twice).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive.hpp"
#include "fuzz_check.hpp"

namespace {

using mendro::ArchiveEvent;

// A path stays inside the directory it is joined to when the file system's own lexical rules find
// nothing to change in it and nothing above it: no NUL, not absolute, lexically normal as it is (no
// "." or ".." and no empty component), naming a file (no trailing "/"), not "." and not climbing out.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path p(path);
  if (p.is_absolute() || p.has_root_path() || !p.has_filename()) return false;
  if (p.lexically_normal().native() != path) return false;
  const auto first = *p.begin();
  return first != "." && first != "..";
}

bool within(std::string_view part, const char* begin, std::size_t size) {
  return part.data() >= begin && part.data() + part.size() <= begin + size;
}

struct Seen {
  std::string path, data;
  std::uint64_t mode;
  bool operator==(const Seen&) const = default;
};

struct Walk {
  std::vector<Seen> entries;
  std::optional<mendro::Error> error;
};

// The whole-buffer walk, with the properties of every entry it yields.
Walk walk_whole(std::string_view archive) {
  Walk walk;
  auto reader = mendro::open_archive(archive);
  if (!reader) {
    FUZZ_CHECK(reader.error() == mendro::Error::BadHeader);
    FUZZ_CHECK(!archive.starts_with(mendro::kArchiveMagic));
    walk.error = reader.error();
    return walk;
  }
  FUZZ_CHECK(archive.starts_with(mendro::kArchiveMagic));
  const char* begin = archive.data();
  const std::size_t size = archive.size();
  const char* previous_end = begin + mendro::kArchiveMagic.size();
  const char* stop = begin + (size >= 10 ? size - 5 : 0);
  for (std::size_t count = 0;; ++count) {
    FUZZ_CHECK(count <= size / 24); // each record takes at least 24 bytes of lengths and mode
    auto entry = reader->next_entry();
    if (!entry) {
      const auto e = entry.error();
      FUZZ_CHECK(e == mendro::Error::CorruptedData || e == mendro::Error::BadPathName);
      walk.error = e;
      return walk;
    }
    if (!*entry) return walk;
    const auto& e = **entry;
    FUZZ_CHECK(within(e.path, begin, size));
    FUZZ_CHECK(within(e.data, begin, size));
    FUZZ_CHECK(e.path.data() == previous_end + 8);
    FUZZ_CHECK(e.data.data() == e.path.data() + e.path.size() + 8);
    previous_end = e.data.data() + e.data.size() + 8;
    FUZZ_CHECK(previous_end <= stop);
    FUZZ_CHECK(stays_inside(e.path));
    FUZZ_CHECK(mendro::is_safe_archive_path(e.path));
    walk.entries.push_back({std::string(e.path), std::string(e.data), e.mode});
  }
}

// The walk in pieces, their sizes taken from the bytes themselves so that the fuzzer steers the cuts.
Walk walk_in_pieces(std::string_view archive) {
  Walk walk;
  mendro::ArchiveParser parser(archive.size());
  std::optional<std::uint64_t> early_mode;
  std::size_t at = 0;
  while (at < archive.size()) {
    const std::size_t piece = 1 + static_cast<unsigned char>(archive[at]) % 29;
    std::string_view bytes = archive.substr(at, piece);
    at += bytes.size();
    for (bool more = true; more;) {
      auto event = parser.next(bytes);
      if (!event) {
        walk.error = event.error();
        return walk;
      }
      switch (event->kind) {
        case ArchiveEvent::Kind::Start:
          walk.entries.push_back({std::string(event->path), "", 0});
          early_mode = event->mode;
          break;
        case ArchiveEvent::Kind::Data:
          FUZZ_CHECK(!walk.entries.empty() && !event->data.empty());
          walk.entries.back().data += event->data;
          break;
        case ArchiveEvent::Kind::End:
          FUZZ_CHECK(!walk.entries.empty());
          walk.entries.back().mode = *event->mode;
          FUZZ_CHECK(!early_mode || *early_mode == *event->mode);
          break;
        case ArchiveEvent::Kind::NeedBytes:
        case ArchiveEvent::Kind::Done: more = false; break;
      }
    }
    FUZZ_CHECK(bytes.empty());
  }
  if (auto finished = parser.finish(); !finished) walk.error = finished.error();
  return walk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size: the walk may not touch a byte beyond it.
  std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size) std::memcpy(bytes.get(), data, size);
  const std::string_view archive(bytes.get(), size);

  const Walk whole = walk_whole(archive);
  const Walk pieces = walk_in_pieces(archive);
  FUZZ_CHECK(whole.entries == pieces.entries);
  FUZZ_CHECK(whole.error == pieces.error);
  return 0;
}
