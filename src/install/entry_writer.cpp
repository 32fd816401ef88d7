#include "install/entry_writer.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "install/entry_file.hpp"

namespace mendro {

namespace {

// The head of an executable gathered before it is written, so that its interpreter slot can be
// pointed at another loader: the program headers and the interpreter's path lie well inside it.
constexpr std::uint64_t kExecutableHead = 64u << 10;

} // namespace

EntryWriter::EntryWriter(std::string_view install_path, std::string_view default_loader, std::string_view loader_path)
    : install_path_(install_path), default_loader_(default_loader), loader_path_(loader_path), umask_(current_umask()) {
}

Result<> EntryWriter::start(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> mode) {
  mode_pending_ = !mode;
  // The directory starts empty, so what the file's creation finds in its place this archive made:
  // a file on the way is NotDir, and so is a directory made for an earlier entry below this one.
  auto file = create_entry(install_path_, path, mode ? static_cast<std::uint32_t>(*mode & 07777) : 0600);
  if (!file) return fail(file.error() == Error::IsDir ? Error(Error::NotDir) : file.error());
  file_ = std::move(*file);
  size_ = size;
  written_ = 0;
  gather_head_ = default_loader_ != loader_path_;
  head_.clear();
  slot_.reset();
  return {};
}

Result<> EntryWriter::data(std::string_view piece) {
  if (!gather_head_) return write_through(piece);
  // The head first: its program headers say where the interpreter entry lies, wherever it is.
  const std::uint64_t head_size = std::min(size_, kExecutableHead);
  const std::size_t into_head = std::size_t(std::min<std::uint64_t>(piece.size(), head_size - head_.size()));
  head_.append(piece.substr(0, into_head));
  if (head_.size() < head_size) return {};
  gather_head_ = false;
  slot_ = find_interpreter(head_, size_);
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
Result<> EntryWriter::write_through(std::string_view piece) {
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
        if (named.substr(0, default_loader_.size()) == default_loader_ && named.back() == '\0')
          fill_interpreter_slot(slot_bytes_, {.offset = 0, .size = slot_->size}, loader_path_);
        slot_.reset();
        MENDRO_TRYV(write_all(file_.get(), slot_bytes_));
        continue;
      }
    }
    MENDRO_TRYV(write_all(file_.get(), piece.substr(0, take)));
    piece.remove_prefix(take);
    written_ += take;
  }
  return {};
}

Result<> EntryWriter::end(std::uint64_t mode) {
  if (mode_pending_) MENDRO_TRYV(change_mode(file_.get(), static_cast<std::uint32_t>(mode & 07777) & ~umask_));
  file_ = Fd();
  return {};
}

Result<> write_entries(ArchiveParser& archive, EntryWriter& files, std::string_view bytes) {
  for (;;) {
    const auto event = MENDRO_TRY(archive.next(bytes));
    switch (event.kind) {
      case ArchiveEvent::Kind::Start: MENDRO_TRYV(files.start(event.path, event.size, event.mode)); break;
      case ArchiveEvent::Kind::Data: MENDRO_TRYV(files.data(event.data)); break;
      case ArchiveEvent::Kind::End: MENDRO_TRYV(files.end(*event.mode)); break;
      case ArchiveEvent::Kind::NeedBytes:
      case ArchiveEvent::Kind::Done: return {};
    }
  }
}

} // namespace mendro
