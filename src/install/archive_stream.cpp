#include "install/archive_stream.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/archive.hpp"
#include "format/interpreter_slot.hpp"
#include "install/entry_file.hpp"

namespace mendro {

namespace {

// The head of an executable gathered before it is written, so that its interpreter slot can be
// pointed at another loader: the program headers and the interpreter's path lie well inside it.
constexpr std::uint64_t kExecutableHead = 64u << 10;
constexpr std::uint64_t kLengthSize = 8;

std::uint64_t get_u64(const char* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return value;
}

} // namespace

ArchiveStreamWriter::ArchiveStreamWriter(std::string_view install_path, std::uint64_t archive_size,
                                         std::string_view default_loader, std::string_view loader_path)
    : install_path_(install_path), size_(archive_size),
      stop_(archive_size < kArchiveMagic.size() ? 0 : archive_size - kArchiveMagic.size()),
      default_loader_(default_loader), loader_path_(loader_path), umask_(current_umask()) {
  wanted_ = kArchiveMagic.size();
}

Result<> ArchiveStreamWriter::take(std::string_view bytes) {
  while (!bytes.empty()) MENDRO_TRYV(step(bytes));
  return {};
}

Result<> ArchiveStreamWriter::finish() {
  if (field_ == Field::Magic) return fail(Error::BadHeader);
  // Past the last record only the closing magic is left, which is not compared.
  if (field_ != Field::End || at_ != size_) return fail(Error::CorruptedData);
  return {};
}

Result<> ArchiveStreamWriter::step(std::string_view& bytes) {
  if (field_ == Field::End) {
    at_ += bytes.size();
    bytes = {};
    return {};
  }
  if (field_ == Field::Data) {
    const std::size_t piece = std::size_t(std::min<std::uint64_t>(data_left_, bytes.size()));
    MENDRO_TRYV(write_data(bytes.substr(0, piece)));
    bytes.remove_prefix(piece);
    at_ += piece;
    data_left_ -= piece;
    if (data_left_ == 0) {
      field_ = Field::Mode;
      wanted_ = kLengthSize;
    }
    return {};
  }
  // A field of its own length: whole in this piece, or gathered across pieces.
  std::string_view value;
  if (pending_.empty() && bytes.size() >= wanted_) {
    value = bytes.substr(0, std::size_t(wanted_));
    bytes.remove_prefix(std::size_t(wanted_));
    at_ += wanted_;
  } else {
    const std::size_t piece = std::size_t(std::min<std::uint64_t>(wanted_ - pending_.size(), bytes.size()));
    pending_.append(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
    at_ += piece;
    if (pending_.size() < wanted_) return {};
    value = pending_;
  }

  Result<> done{};
  auto next_record = [&] {
    field_ = at_ >= stop_ ? Field::End : Field::PathLength;
    wanted_ = kLengthSize;
    if (field_ == Field::PathLength && stop_ - at_ < kLengthSize) done = fail(Error::CorruptedData);
  };
  switch (field_) {
    case Field::Magic:
      if (value != kArchiveMagic) {
        done = fail(Error::BadHeader);
        break;
      }
      next_record();
      break;
    case Field::PathLength: {
      const std::uint64_t length = get_u64(value.data());
      // Every record ends before the closing magic.
      if (length > stop_ - at_ || stop_ - at_ - length < kLengthSize) {
        done = fail(Error::CorruptedData);
        break;
      }
      path_.clear();
      field_ = Field::Path;
      wanted_ = length;
      if (length == 0) {
        field_ = Field::DataLength;
        wanted_ = kLengthSize;
      }
      break;
    }
    case Field::Path:
      path_.assign(value);
      field_ = Field::DataLength;
      wanted_ = kLengthSize;
      break;
    case Field::DataLength: {
      data_size_ = get_u64(value.data());
      if (data_size_ > stop_ - at_ || stop_ - at_ - data_size_ < kLengthSize) {
        done = fail(Error::CorruptedData);
        break;
      }
      // The record is whole within the archive: only now is its path judged, as the reader does.
      if (!is_safe_archive_path(path_)) {
        done = fail(Error::BadPathName);
        break;
      }
      // Known already when the rest of the record lies in this piece.
      std::optional<std::uint64_t> mode;
      if (bytes.size() >= data_size_ + kLengthSize) mode = get_u64(bytes.data() + data_size_);
      done = begin_entry(mode);
      break;
    }
    case Field::Mode:
      done = end_entry(get_u64(value.data()));
      if (done) next_record();
      break;
    case Field::Data:
    case Field::End: break;
  }
  pending_.clear();
  return done;
}

Result<> ArchiveStreamWriter::begin_entry(std::optional<std::uint64_t> mode) {
  mode_pending_ = !mode;
  // The directory starts empty, so what the file's creation finds in its place this archive made:
  // a file on the way is NotDir, and so is a directory made for an earlier entry below this one.
  auto file = create_entry(install_path_, path_, mode ? static_cast<mode_t>(*mode & 07777) : 0600);
  if (!file) return fail(file.error() == Error::IsDir ? Error::NotDir : file.error());
  file_ = std::move(*file);
  patch_slot_ = default_loader_ != loader_path_;
  head_.clear();
  slot_.reset();
  written_ = 0;
  data_left_ = data_size_;
  if (data_left_ == 0) {
    field_ = Field::Mode;
    wanted_ = kLengthSize;
  } else {
    field_ = Field::Data;
  }
  return {};
}

Result<> ArchiveStreamWriter::write_data(std::string_view piece) {
  if (!patch_slot_) return write_through(piece);
  // The head first: its program headers say where the interpreter entry lies, wherever it is.
  const std::uint64_t head_size = std::min(data_size_, kExecutableHead);
  const std::size_t into_head = std::size_t(std::min<std::uint64_t>(piece.size(), head_size - head_.size()));
  head_.append(piece.substr(0, into_head));
  if (head_.size() < head_size) return {};
  patch_slot_ = false;
  slot_ = find_interpreter(head_, data_size_);
  // Only a full-size entry that names the default loader is pointed at another one.
  if (slot_ && (slot_->size != kInterpreterSlotSize || loader_path_.size() >= slot_->size ||
                default_loader_.size() >= slot_->size))
    slot_.reset();
  slot_bytes_.clear();
  const std::string head = std::move(head_);
  head_.clear();
  MENDRO_TRYV(write_through(head));
  return write_through(piece.substr(into_head));
}

// Writes the next bytes of the file, the interpreter entry, when there is one to point elsewhere,
// held back until it is whole and then written pointed at the loader.
Result<> ArchiveStreamWriter::write_through(std::string_view piece) {
  while (!piece.empty()) {
    std::size_t take = piece.size();
    if (slot_ && written_ < slot_->offset + slot_->size) {
      if (written_ < slot_->offset) {
        take = std::size_t(std::min<std::uint64_t>(take, slot_->offset - written_));
      } else {
        take = std::size_t(std::min<std::uint64_t>(take, slot_->offset + slot_->size - written_));
        slot_bytes_.append(piece.substr(0, take));
        piece.remove_prefix(take);
        written_ += take;
        if (slot_bytes_.size() < slot_->size) continue;
        const std::string_view named(slot_bytes_.data(), default_loader_.size() + 1);
        if (named.substr(0, default_loader_.size()) == default_loader_ && named.back() == '\0') {
          std::memcpy(slot_bytes_.data(), loader_path_.data(), loader_path_.size());
          std::memset(slot_bytes_.data() + loader_path_.size(), 0, slot_bytes_.size() - loader_path_.size());
        }
        slot_.reset();
        MENDRO_TRYV(by_name(write_all(file_.get(), slot_bytes_)));
        continue;
      }
    }
    MENDRO_TRYV(by_name(write_all(file_.get(), piece.substr(0, take))));
    piece.remove_prefix(take);
    written_ += take;
  }
  return {};
}

Result<> ArchiveStreamWriter::end_entry(std::uint64_t mode) {
  if (mode_pending_) MENDRO_TRYV(by_name(change_mode(file_.get(), static_cast<mode_t>(mode & 07777) & ~umask_)));
  file_ = Fd();
  return {};
}

} // namespace mendro
