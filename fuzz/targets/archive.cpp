// open_archive and next_entry over arbitrary decoded bytes. The bytes sit in a buffer of exactly
// their size, so any read past the end is caught by AddressSanitizer. Every yielded entry must lie
// inside the buffer, after the previous one and before the end magic, and name a path that stays
// inside the installation directory; the walk must end (no entry is yielded twice).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "format/archive.hpp"
#include "fuzz_check.hpp"

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size: the walk may not touch a byte beyond it.
  std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size) std::memcpy(bytes.get(), data, size);
  const std::string_view archive(bytes.get(), size);

  auto reader = mendro::open_archive(archive);
  if (!reader) {
    FUZZ_CHECK(reader.error() == mendro::Error::BadHeader);
    FUZZ_CHECK(!archive.starts_with(mendro::kArchiveMagic));
    return 0;
  }
  FUZZ_CHECK(archive.starts_with(mendro::kArchiveMagic));

  const char* previous_end = bytes.get() + mendro::kArchiveMagic.size();
  const char* stop = bytes.get() + (size >= 10 ? size - 5 : 0);
  for (std::size_t count = 0;; ++count) {
    FUZZ_CHECK(count <= size / 24); // each record takes at least 24 bytes of lengths and mode
    auto entry = reader->next_entry();
    if (!entry) {
      const auto e = entry.error();
      FUZZ_CHECK(e == mendro::Error::CorruptedData || e == mendro::Error::BadPathName);
      return 0;
    }
    if (!*entry) return 0;
    const auto& e = **entry;
    FUZZ_CHECK(within(e.path, bytes.get(), size));
    FUZZ_CHECK(within(e.data, bytes.get(), size));
    FUZZ_CHECK(e.path.data() == previous_end + 8);
    FUZZ_CHECK(e.data.data() == e.path.data() + e.path.size() + 8);
    previous_end = e.data.data() + e.data.size() + 8;
    FUZZ_CHECK(previous_end <= stop);
    FUZZ_CHECK(stays_inside(e.path));
    FUZZ_CHECK(mendro::is_safe_archive_path(e.path));
  }
}
