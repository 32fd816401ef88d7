#include "core/lock_holders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/decimal.hpp"
#include "core/dir_listing.hpp"
#include "core/fs.hpp"
#include "core/open_path.hpp"

namespace mendro {

namespace {

constexpr std::size_t kMaxHolders = 4;
constexpr std::size_t kProcLocksLimit = 4 * 1024 * 1024;
constexpr std::size_t kListingBatch = 4096;

struct FileId {
  dev_t dev;
  ino_t ino;
};

// One lock of /proc/locks: "<n>: FLOCK ADVISORY READ <pid> <major>:<minor>:<inode> 0 EOF". Waiting
// requests ("<n>: -> FLOCK ...") hold nothing.
struct LockLine {
  std::int32_t pid;
  bool shared;
  std::uint64_t ino;
};

std::string_view next_word(std::string_view& line) {
  auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return line = {}, std::string_view();
  auto end = line.find(' ', start);
  auto word = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return word;
}

template <typename T>
bool number(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<LockLine> parse_lock_line(std::string_view line) {
  next_word(line); // "<n>:"
  if (next_word(line) != "FLOCK") return std::nullopt;
  next_word(line); // ADVISORY
  const auto type = next_word(line);
  LockLine lock{};
  lock.shared = type == "READ";
  if (!lock.shared && type != "WRITE") return std::nullopt;
  if (!number(next_word(line), lock.pid)) return std::nullopt;
  // The device a lock names may be another file system's than the one stat tells of (an overlay
  // names the layer below): the inode is compared, and the process's descriptors tell the rest.
  const auto id = next_word(line);
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos || !number(id.substr(colon + 1), lock.ino)) return std::nullopt;
  return lock;
}

std::string proc_path(std::int32_t pid, std::string_view rest) {
  return join_path({"/proc", DecimalText(static_cast<std::uint64_t>(pid)).view(), rest});
}

std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  auto text = read_whole_file(file->get(), limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Whether one of PID's descriptors is open on the file.
bool has_descriptor_on(std::int32_t pid, const FileId& file) {
  const std::string fd_dir = proc_path(pid, "fd");
  auto sys = SysPath::from(fd_dir);
  if (!sys) return false;
  auto dir = open_sys_path(*sys, O_RDONLY | O_DIRECTORY);
  if (!dir) return false;
  alignas(kListingAlignment) char batch[kListingBatch];
  DirListing listing(batch, std::move(*dir));
  while (auto entry = listing.next()) {
    if (!*entry) break;
    struct stat st;
    if (::stat(join_path({fd_dir, (*entry)->name}).c_str(), &st) == 0 && st.st_dev == file.dev &&
        st.st_ino == file.ino)
      return true;
  }
  return false;
}

LockHolder holder(std::int32_t pid, bool shared) {
  std::string command = read_proc_file(proc_path(pid, "comm"), 64).value_or("");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return LockHolder{.pid = pid, .command = std::move(command), .shared = shared};
}

// Every process with a descriptor on the file: those that inherited a lock whose taker has ended.
void find_inheritors(const FileId& file, const LockLine& lock, std::vector<LockHolder>& out) {
  auto proc = open_sys_path(*SysPath::from("/proc"), O_RDONLY | O_DIRECTORY);
  if (!proc) return;
  alignas(kListingAlignment) char batch[kListingBatch];
  DirListing listing(batch, std::move(*proc));
  while (auto entry = listing.next()) {
    if (!*entry || out.size() == kMaxHolders) break;
    std::int32_t pid = 0;
    if (!number(std::string_view((*entry)->name), pid) || !has_descriptor_on(pid, file)) continue;
    auto found = holder(pid, lock.shared);
    found.inherited = lock.pid > 0 && pid != lock.pid;
    found.taker = lock.pid;
    out.push_back(std::move(found));
  }
}

} // namespace

std::vector<LockHolder> lock_holders(const SysPath& path) {
  std::vector<LockHolder> holders;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return holders;
  const FileId file{st.st_dev, st.st_ino};
  auto locks = read_proc_file("/proc/locks", kProcLocksLimit);
  if (!locks) return holders;
  // A lock whose taker holds no descriptor on the file any more is held by what inherited it.
  std::optional<LockLine> unclaimed;
  std::string_view rest = *locks;
  while (!rest.empty() && holders.size() < kMaxHolders) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto lock = parse_lock_line(line);
    if (!lock || lock->ino != file.ino) continue;
    if (lock->pid > 0 && has_descriptor_on(lock->pid, file)) holders.push_back(holder(lock->pid, lock->shared));
    else if (!unclaimed) unclaimed = lock;
  }
  if (holders.empty() && unclaimed) find_inheritors(file, *unclaimed, holders);
  return holders;
}

} // namespace mendro
