/*
 * Packs and unpacks the release archive over one in-memory buffer. A reader comes from
 * open_archive, which checks the opening magic; next_record then moves the cursor record by
 * record, and next_entry adds the path check. Entries are views into the archive, so its bytes
 * must outlive them. The writer mirrors the layout: add for each record, then finish once.
 */
#include "format/archive.hpp"

#include <cstring>

namespace mendro {

namespace {

void put_u64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out.append(bytes, 8);
}

std::uint64_t get_u64(const char* p) {
  std::uint64_t value = 0;
  // Without the unsigned cast, a byte such as 0x80 would widen to a negative number where char is
  // signed and set all the higher bits.
  for (int i = 0; i < 8; ++i) value |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return value;
}

} // namespace

bool is_safe_archive_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    auto end = path.find('/', start);
    auto component = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty component covers a leading, doubled or trailing slash: for "a/", start becomes 2,
    // the path's length, and the last component is empty.
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<ArchiveReader> open_archive(std::string_view archive) {
  if (!archive.starts_with(kArchiveMagic)) return fail(Error::BadHeader);
  return ArchiveReader(archive);
}

Result<std::optional<ArchiveEntry>> ArchiveReader::next_entry() {
  auto entry = next_record();
  // The cursor is already past the refused record, so another call goes on with the one after it.
  if (entry && *entry && !is_safe_archive_path((*entry)->path)) return fail(Error::BadPathName);
  return entry;
}

Result<std::optional<ArchiveEntry>> ArchiveReader::next_record() {
  const std::uint64_t size = archive_.size();
  const std::uint64_t stop = size < kArchiveMagic.size() ? 0 : size - kArchiveMagic.size();
  if (cursor_ >= stop) return std::optional<ArchiveEntry>{};

  // Every length is checked against what is left before it is used, so no read leaves the buffer.
  auto take = [&](std::uint64_t& at, std::uint64_t length, std::string_view& out) {
    // Compared by subtraction because at + length could wrap for a huge stored length; at never
    // exceeds size.
    if (length > size - at) return false;
    out = archive_.substr(at, length);
    at += length;
    return true;
  };
  auto take_u64 = [&](std::uint64_t& at, std::uint64_t& out) {
    std::string_view bytes;
    if (!take(at, 8, bytes)) return false;
    out = get_u64(bytes.data());
    return true;
  };

  std::uint64_t at = cursor_, path_length = 0, data_length = 0;
  ArchiveEntry entry;
  // The lengths are held against the whole size, so at > stop is what refuses a record reaching
  // into the closing magic. On failure cursor_ stays put, and a repeated call fails the same way.
  if (!take_u64(at, path_length) || !take(at, path_length, entry.path) || !take_u64(at, data_length) ||
      !take(at, data_length, entry.data) || !take_u64(at, entry.mode) || at > stop)
    return fail(Error::CorruptedData);
  cursor_ = at;
  return std::optional(entry);
}

void ArchiveWriter::add(std::string_view path, std::string_view data, std::uint64_t mode) {
  put_u64(bytes_, path.size());
  bytes_.append(path);
  put_u64(bytes_, data.size());
  bytes_.append(data);
  put_u64(bytes_, mode);
}

std::string ArchiveWriter::finish() && {
  bytes_.append(kArchiveMagic);
  return std::move(bytes_);
}

} // namespace mendro
