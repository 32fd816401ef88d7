#include "core/accounts.hpp"

#include <unistd.h>

#include <charconv>
#include <string_view>
#include <vector>

#include "core/fs.hpp"

namespace mendro {

static_assert(sizeof(uid_t) == sizeof(std::uint32_t) && sizeof(gid_t) == sizeof(std::uint32_t));

namespace {

constexpr std::size_t kDatabaseLimit = 16 << 20;

// One line of a colon-separated database, cut into its fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto colon = line.find(':');
    fields.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    line.remove_prefix(colon + 1);
  }
}

bool number_is(std::string_view text, unsigned long id) {
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value == id;
}

std::string read_database(std::string_view path) {
  auto opened = open_for_reading(path);
  if (!opened) return {};
  auto bytes = read_whole_file(opened->get(), kDatabaseLimit);
  return bytes ? std::move(*bytes) : std::string();
}

// Calls VISIT with the fields of every line that has at least MIN_FIELDS; stops when it returns true.
template <typename Visit>
void each_entry(const std::string& text, std::size_t min_fields, Visit&& visit) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    auto fields = fields_of(line);
    if (fields.size() >= min_fields && visit(fields)) return;
  }
}

std::string name_in(std::string_view path, unsigned long id) {
  std::string name;
  each_entry(read_database(path), 3, [&](const std::vector<std::string_view>& f) {
    if (!number_is(f[2], id)) return false;
    name = f[0];
    return true;
  });
  return name;
}

} // namespace

std::uint32_t effective_user() { return ::geteuid(); }

std::string user_name(std::uint32_t uid) { return name_in("/etc/passwd", uid); }
std::string group_name(std::uint32_t gid) { return name_in("/etc/group", gid); }

bool is_private_group(std::uint32_t gid, std::uint32_t uid) {
  std::string user;
  bool primary = false, shared = false;
  each_entry(read_database("/etc/passwd"), 4, [&](const std::vector<std::string_view>& f) {
    const bool is_user = number_is(f[2], uid);
    const bool in_group = number_is(f[3], gid);
    if (is_user) {
      user = f[0];
      primary = in_group;
    } else if (in_group) {
      shared = true;
    }
    return false;
  });
  if (!primary || shared || user.empty()) return false;
  // Every entry of the number counts: a second name for it would be a group of its own.
  bool named_alike = false, others = false;
  each_entry(read_database("/etc/group"), 4, [&](const std::vector<std::string_view>& f) {
    if (!number_is(f[2], gid)) return false;
    if (f[0] == user) named_alike = true;
    else others = true;
    std::string_view members = f[3];
    while (!members.empty()) {
      const auto comma = members.find(',');
      if (members.substr(0, comma) != user && !members.substr(0, comma).empty()) others = true;
      members.remove_prefix(comma == std::string_view::npos ? members.size() : comma + 1);
    }
    return false;
  });
  return named_alike && !others;
}

} // namespace mendro
