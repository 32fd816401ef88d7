#include "core/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "core/fs.hpp"

namespace mendro {

namespace {

constexpr std::size_t kSmallFileLimit = 64u << 10;

std::optional<std::string> read_text(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  auto text = read_whole_file(file->get(), kSmallFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint64_t> number_at(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The number after KEY at the start of a line of TEXT ("key value" or "Key: value").
std::optional<std::uint64_t> field(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) return number_at(line.substr(key.size()));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> number_in(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return number_at(*text); // "max" (no limit) reads as none
}

// The room a cgroup leaves: its limit (or the least of its ancestors' limits, all below one
// mount) less what it uses other than the page cache, which the kernel reclaims first.
struct CgroupFiles {
  std::string_view mount, limit, usage, stat_cache;
};
constexpr CgroupFiles kCgroupV2{"/sys/fs/cgroup", "memory.max", "memory.current", "file "};
constexpr CgroupFiles kCgroupV1{"/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                                "total_cache "};

std::optional<std::uint64_t> cgroup_room(const CgroupFiles& files, std::string group) {
  std::optional<std::uint64_t> room;
  for (bool own = true;; own = false) {
    const std::string dir = std::string(files.mount) + group;
    if (auto limit = number_in(dir + "/" + std::string(files.limit))) {
      std::uint64_t used = number_in(dir + "/" + std::string(files.usage)).value_or(0);
      if (auto stat = read_text(dir + "/memory.stat"))
        used -= std::min(used, field(*stat, files.stat_cache).value_or(0));
      const std::uint64_t left = *limit > used ? *limit - used : 0;
      room = std::min(room.value_or(left), left);
    } else if (own) {
      // A cgroup namespace shows its own group as the mount's root.
      group.clear();
      continue;
    }
    if (group.empty()) return room;
    group.resize(group.rfind('/'));
  }
}

std::optional<std::uint64_t> cgroups_room() {
  auto text = read_text("/proc/self/cgroup");
  if (!text) return std::nullopt;
  std::optional<std::uint64_t> room;
  std::string_view lines(*text);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    std::string_view line = lines.substr(at, end - at);
    at = end + 1;
    // "<id>:<controllers>:<path>": v2's controllers are empty, v1's memory line names "memory".
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string group(line.substr(second + 1));
    if (group == "/") group.clear();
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
  auto statm = read_text("/proc/self/statm");
  const std::uint64_t pages = statm ? number_at(*statm).value_or(0) : 0;
  const std::uint64_t used = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::optional<std::uint64_t> available_memory() {
  auto meminfo = read_text("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  auto kib = field(*meminfo, "MemAvailable:");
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
