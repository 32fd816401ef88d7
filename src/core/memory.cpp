#include "core/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "core/fs.hpp"

namespace mendro {

namespace {

// The files read here are small: a few lines of /proc or of a cgroup's directory.
constexpr std::size_t kTextLimit = 4096;
constexpr std::size_t kPathLimit = 4096;

struct Text {
  char bytes[kTextLimit];
  std::size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};

// The file's first bytes (enough for the lines looked for); false when it cannot be read.
bool read_text(const char* path, Text& text) {
  auto file = open_for_reading(path);
  if (!file) return false;
  text.size = 0;
  while (text.size < sizeof text.bytes) {
    auto got = read_some(file->get(), std::span<char>(text.bytes + text.size, sizeof text.bytes - text.size));
    if (!got || *got == 0) break;
    text.size += *got;
  }
  return true;
}

std::optional<std::uint64_t> number_at(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt; // "max": no limit
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

// The number after KEY at the start of a line of TEXT ("key value" or "Key: value").
std::optional<std::uint64_t> field(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) return number_at(line.substr(key.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// Reads DIR/NAME, DIR being a path of SIZE bytes in a buffer of kPathLimit.
bool read_in(char* dir, std::size_t size, std::string_view name, Text& text) {
  if (size + 1 + name.size() >= kPathLimit) return false;
  dir[size] = '/';
  std::memcpy(dir + size + 1, name.data(), name.size());
  dir[size + 1 + name.size()] = '\0';
  const bool read = read_text(dir, text);
  dir[size] = '\0';
  return read;
}

std::optional<std::uint64_t> number_in(char* dir, std::size_t size, std::string_view name, Text& text) {
  return read_in(dir, size, name, text) ? number_at(text.view()) : std::nullopt;
}

// The room a cgroup leaves: the least of its own and its ancestors' limits (all below one mount),
// each less what that group uses other than the page cache, which the kernel reclaims first.
struct CgroupFiles {
  std::string_view mount, limit, usage, stat_cache;
};
constexpr CgroupFiles kCgroupV2{"/sys/fs/cgroup", "memory.max", "memory.current", "file "};
constexpr CgroupFiles kCgroupV1{"/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                                "total_cache "};

std::optional<std::uint64_t> cgroup_room(const CgroupFiles& files, std::string_view group) {
  char dir[kPathLimit];
  if (files.mount.size() + group.size() >= kPathLimit) return std::nullopt;
  std::memcpy(dir, files.mount.data(), files.mount.size());
  if (!group.empty()) std::memcpy(dir + files.mount.size(), group.data(), group.size()); // the root group is ""
  std::size_t size = files.mount.size() + group.size();
  dir[size] = '\0';
  Text text;
  std::optional<std::uint64_t> room;
  for (bool own = true;; own = false) {
    if (auto limit = number_in(dir, size, files.limit, text)) {
      std::uint64_t used = number_in(dir, size, files.usage, text).value_or(0);
      if (read_in(dir, size, "memory.stat", text))
        used -= std::min(used, field(text.view(), files.stat_cache).value_or(0));
      const std::uint64_t left = *limit > used ? *limit - used : 0;
      room = std::min(room.value_or(left), left);
    } else if (own && size > files.mount.size()) {
      // A cgroup namespace shows its own group as the mount's root.
      size = files.mount.size();
      dir[size] = '\0';
      continue;
    }
    if (size <= files.mount.size()) return room;
    while (size > files.mount.size() && dir[size - 1] != '/') --size;
    if (size > files.mount.size()) --size;
    dir[size] = '\0';
  }
}

std::optional<std::uint64_t> cgroups_room() {
  Text text;
  if (!read_text("/proc/self/cgroup", text)) return std::nullopt;
  std::optional<std::uint64_t> room;
  const std::string_view lines = text.view();
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string_view line = lines.substr(at, end - at);
    at = end + 1;
    // "<id>:<controllers>:<path>": v2's controllers are empty, v1's memory line names "memory".
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view group = line.substr(second + 1);
    if (group == "/") group = {};
    std::optional<std::uint64_t> found;
    if (controllers.empty()) {
      found = cgroup_room(kCgroupV2, group);
    } else {
      for (std::size_t c = 0; c <= controllers.size();) {
        const std::size_t stop = std::min(controllers.find(',', c), controllers.size());
        if (controllers.substr(c, stop - c) == "memory") found = cgroup_room(kCgroupV1, group);
        c = stop + 1;
      }
    }
    if (found) room = std::min(room.value_or(*found), *found);
  }
  return room;
}

std::optional<std::uint64_t> address_space_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  Text statm;
  const std::uint64_t pages = read_text("/proc/self/statm", statm) ? number_at(statm.view()).value_or(0) : 0;
  const std::uint64_t used = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::optional<std::uint64_t> available_memory() {
  Text meminfo;
  if (!read_text("/proc/meminfo", meminfo)) return std::nullopt;
  auto kib = field(meminfo.view(), "MemAvailable:");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

} // namespace

std::optional<MemoryRoom> memory_room() {
  std::optional<MemoryRoom> room;
  auto consider = [&](std::optional<std::uint64_t> bytes, bool address_space) {
    if (bytes && (!room || *bytes < room->bytes)) room = MemoryRoom{.bytes = *bytes, .address_space = address_space};
  };
  consider(available_memory(), false);
  consider(cgroups_room(), false);
  consider(address_space_room(), true);
  return room;
}

void release_pages(const void* start, std::size_t size) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_PAGEOUT);
}

} // namespace mendro
