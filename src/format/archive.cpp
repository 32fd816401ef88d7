#include "format/archive.hpp"

#include <algorithm>

#include "core/try.hpp"

namespace mendro {

namespace {

constexpr std::uint64_t kLengthSize = 8;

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

ArchiveEvent event_of(ArchiveEvent::Kind kind) {
  ArchiveEvent event;
  event.kind = kind;
  return event;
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

ArchiveParser::ArchiveParser(std::uint64_t archive_size, ArchivePaths paths)
    : size_(archive_size), stop_(archive_size < kArchiveMagic.size() ? 0 : archive_size - kArchiveMagic.size()),
      paths_(paths), wanted_(kArchiveMagic.size()) {}

void ArchiveParser::expect(Field field, std::uint64_t size) {
  field_ = field;
  wanted_ = size;
}

Result<ArchiveEvent> ArchiveParser::failed(Error error) {
  error_ = error;
  return fail(error);
}

std::optional<std::string_view> ArchiveParser::gather(std::string_view& bytes) {
  if (pending_whole_) pending_.clear(); // the last field's, handed out at the last step
  pending_whole_ = false;
  if (pending_.empty() && bytes.size() >= wanted_) {
    const std::string_view value = bytes.substr(0, std::size_t(wanted_));
    bytes.remove_prefix(std::size_t(wanted_));
    at_ += wanted_;
    return value;
  }
  const std::size_t piece = std::size_t(std::min<std::uint64_t>(wanted_ - pending_.size(), bytes.size()));
  pending_.append(bytes.substr(0, piece));
  bytes.remove_prefix(piece);
  at_ += piece;
  if (pending_.size() < wanted_) return std::nullopt;
  pending_whole_ = true;
  return std::string_view(pending_);
}

Result<ArchiveEvent> ArchiveParser::complete(std::string_view value, std::string_view rest) {
  const auto next_record = [&] {
    if (at_ >= stop_) expect(Field::End, 0);
    else expect(Field::PathLength, kLengthSize);
  };
  switch (field_) {
    case Field::Magic:
      if (value != kArchiveMagic) return failed(Error::BadHeader);
      next_record();
      return ArchiveEvent{};
    case Field::PathLength: {
      const std::uint64_t length = get_u64(value.data());
      // The path, the data length and the rest of the record all end before the closing magic.
      if (at_ > stop_ || length > stop_ - at_ || stop_ - at_ - length < kLengthSize)
        return failed(Error::CorruptedData);
      expect(Field::PathAndDataLength, length + kLengthSize);
      return ArchiveEvent{};
    }
    case Field::PathAndDataLength: {
      const std::string_view path = value.substr(0, value.size() - kLengthSize);
      const std::uint64_t data_size = get_u64(value.data() + path.size());
      if (data_size > stop_ - at_ || stop_ - at_ - data_size < kLengthSize) return failed(Error::CorruptedData);
      // The record is whole within the archive: only now is its path judged.
      if (paths_ == ArchivePaths::Checked && !is_safe_archive_path(path)) return failed(Error::BadPathName);
      ArchiveEvent start = event_of(ArchiveEvent::Kind::Start);
      start.path = path;
      start.size = data_size;
      if (rest.size() >= data_size + kLengthSize) start.mode = get_u64(rest.data() + data_size);
      data_left_ = data_size;
      if (data_size == 0) expect(Field::Mode, kLengthSize);
      else expect(Field::Data, 0);
      return start;
    }
    case Field::Mode: {
      ArchiveEvent end = event_of(ArchiveEvent::Kind::End);
      end.mode = get_u64(value.data());
      next_record();
      return end;
    }
    case Field::Data:
    case Field::End: break;
  }
  return ArchiveEvent{};
}

Result<ArchiveEvent> ArchiveParser::next(std::string_view& bytes) {
  for (;;) {
    if (error_) return fail(*error_);
    if (field_ == Field::End) {
      at_ += bytes.size();
      bytes = {};
      return event_of(ArchiveEvent::Kind::Done);
    }
    if (field_ == Field::Data) {
      if (bytes.empty()) return ArchiveEvent{};
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(data_left_, bytes.size()));
      ArchiveEvent data = event_of(ArchiveEvent::Kind::Data);
      data.data = bytes.substr(0, piece);
      bytes.remove_prefix(piece);
      at_ += piece;
      data_left_ -= piece;
      if (data_left_ == 0) expect(Field::Mode, kLengthSize);
      return data;
    }
    auto value = gather(bytes);
    if (!value) return ArchiveEvent{};
    // The magic and the path length report nothing of their own: the walk goes on.
    auto event = MENDRO_TRY(complete(*value, bytes));
    if (event.kind != ArchiveEvent::Kind::NeedBytes) return event;
  }
}

Result<> ArchiveParser::finish() const {
  if (error_) return fail(*error_);
  if (field_ == Field::Magic) return fail(Error::BadHeader);
  // Past the last record only the closing magic is left, which is not compared.
  if (field_ != Field::End || at_ != size_) return fail(Error::CorruptedData);
  return {};
}

Result<ArchiveReader> open_archive(std::string_view archive, ArchivePaths paths) {
  ArchiveReader reader(archive, paths);
  std::string_view magic = reader.rest_.substr(0, kArchiveMagic.size());
  reader.rest_.remove_prefix(magic.size());
  MENDRO_TRYV(reader.parser_.next(magic));
  // An archive shorter than its magic ends here, as the parser judges it.
  if (reader.rest_.empty()) MENDRO_TRYV(reader.parser_.finish());
  return reader;
}

Result<std::optional<ArchiveEntry>> ArchiveReader::next_entry() {
  ArchiveEntry entry;
  for (;;) {
    const auto event = MENDRO_TRY(parser_.next(rest_));
    switch (event.kind) {
      case ArchiveEvent::Kind::Start:
        entry.path = event.path;
        // The whole archive is at hand: the data are its next bytes.
        entry.data = rest_.substr(0, std::size_t(event.size));
        break;
      case ArchiveEvent::Kind::Data: break;
      case ArchiveEvent::Kind::End: entry.mode = *event.mode; return std::optional(entry);
      case ArchiveEvent::Kind::Done: return std::optional<ArchiveEntry>{};
      // Every byte taken before the walk ended.
      case ArchiveEvent::Kind::NeedBytes: {
        auto finished = parser_.finish();
        return fail(finished ? Error(Error::CorruptedData) : finished.error());
      }
    }
  }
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
