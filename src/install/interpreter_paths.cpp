#include "install/interpreter_paths.hpp"

#include <span>
#include <string>

#include "core/accounts.hpp"
#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/file_beside.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/elf_types.hpp"
#include "format/interpreter_slot.hpp"
#include "format/magics.hpp"
#include "install/layout.hpp"

namespace mendro {

namespace {

// No file of a release comes near this: a larger one is no executable of it.
constexpr std::size_t kLargestExecutable = std::size_t(1) << 32;

// Whether the interpreter slot of ELF names exactly PATH.
bool names(std::string_view elf, std::string_view path) {
  const auto slot = find_interpreter(elf);
  if (!slot || slot->size != kInterpreterSlotSize || path.size() >= slot->size) return false;
  const std::string_view named = elf.substr(slot->offset, path.size() + 1);
  return named.substr(0, path.size()) == path && named.back() == '\0';
}

struct Retarget {
  std::string_view from, to;
  std::size_t rewritten = 0;
};

// The file at PATH, pointed at the new interpreter when it names the old one.
Result<> retarget_file(const std::string& path, Retarget& how) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  auto opened = open_without_following(path);
  if (!opened) return opened.error() == Error::FileNotFound ? Result<>{} : fail(opened.error());
  auto st = file_status(opened->get());
  if (!st || !st->is_regular()) return {};
  // The header tells an executable apart with one small read; only those are read whole.
  char header[sizeof(Elf64_Ehdr)];
  const std::size_t got = MENDRO_TRY(read_some(opened->get(), header));
  if (got < sizeof header || !is_elf(std::string_view(header, got))) return {};
  std::string bytes(header, got);
  bytes += MENDRO_TRY(read_whole_file(opened->get(), kLargestExecutable));
  opened->reset();
  if (!names(bytes, how.from) || !fill_interpreter_slot(std::span(bytes.data(), bytes.size()), how.to)) return {};
  const std::string prefix = temp_prefix(path);
  // Held under its lock until renamed, so that a second pass at the same time (where the file
  // system has no lock for the switch) never takes it for a killed pass's leftover.
  auto replaced = replace_beside(sys, {prefix, layout::kTempDigits}, bytes,
                                 {.mode = 0600,
                                  .exact_mode = st->permissions(),
                                  .leftovers = FileBeside::Leftovers::OwnUnlocked,
                                  .euid = effective_user(),
                                  .sync = false,
                                  .locked = true});
  if (!replaced) return fail(replaced.error());
  ++how.rewritten;
  return {};
}

// Every file below the directory at PATH, open as DIR, depth first.
Result<> retarget_tree(const std::string& path, Fd dir, Retarget& how) {
  alignas(kListingAlignment) char batch[2048];
  DirListing listing(batch, std::move(dir));
  while (const DirEntry* entry = MENDRO_TRY(listing.next())) {
    const std::string below = join_path({path, entry->name});
    FileKind type = entry->kind_known ? entry->kind : FileKind::Other;
    if (!entry->kind_known) { // a file system whose listing does not tell
      auto st = status_at(listing.fd(), entry->name, /*follow=*/false);
      type = !st ? FileKind::Other : st->is_directory() ? FileKind::Directory : st->is_regular() ? FileKind::Regular : FileKind::Other;
    }
    if (type == FileKind::Directory) {
      auto sub = open_directory_at(listing.fd(), entry->name);
      if (!sub) {
        // A link is not followed; one that went meanwhile is nothing to point elsewhere.
        if (sub.error() == Error::NotDir || sub.error() == Error::FileNotFound) continue;
        return fail(sub.error());
      }
      MENDRO_TRYV(retarget_tree(below, std::move(*sub), how));
    } else if (type == FileKind::Regular) {
      MENDRO_TRYV(retarget_file(below, how));
    }
  }
  return {};
}

} // namespace

Result<std::size_t> point_executables_at(std::string_view root, std::string_view from, std::string_view to) {
  auto sys = MENDRO_TRY(SysPath::from(root));
  auto dir = MENDRO_TRY(open_directory(sys));
  Retarget how{.from = from, .to = to};
  MENDRO_TRYV(retarget_tree(std::string(root), std::move(dir), how));
  return how.rewritten;
}

} // namespace mendro
