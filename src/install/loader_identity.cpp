#include "install/loader_identity.hpp"

#include <cstdint>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/file_beside.hpp"
#include "core/fs.hpp"
#include "install/layout.hpp"

namespace mendro {

namespace {

// Coarser than the coarsest time stamps a file system keeps (two seconds).
constexpr std::int64_t kSettleSeconds = 2;

void append_signed(std::string& out, std::int64_t value) {
  if (value < 0) out.push_back('-');
  append_decimal(out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

void append_time(std::string& out, const FileTime& t) {
  append_signed(out, t.seconds);
  out.push_back('.');
  append_signed(out, t.nanoseconds);
}

} // namespace

std::string loader_identity_text(const PathStatus& st, std::string_view loader_path) {
  std::string text = "1 ";
  text.reserve(96 + loader_path.size());
  append_decimal(text, st.device);
  text.push_back(' ');
  append_decimal(text, st.inode);
  text.push_back(' ');
  append_decimal(text, st.size);
  text.push_back(' ');
  append_time(text, st.modified);
  text.push_back(' ');
  append_time(text, st.changed);
  text.push_back(' ');
  text.append(loader_path).push_back('\n');
  return text;
}

bool loader_identity_matches(std::string_view record_path, std::string_view text, std::uint32_t euid) {
  // Not following a link, and not waiting on a fifo put in its place.
  auto opened = open_without_following(record_path);
  if (!opened) return false;
  auto st = file_status(opened->get());
  if (!st || !st->is_regular() || !st->owned_by(euid) || st->writable_by_group() || st->writable_by_others() ||
      st->size != text.size())
    return false;
  // One byte more than expected: a record that grew since the status call does not match either.
  std::string bytes(text.size() + 1, '\0');
  auto got = read_some(opened->get(), bytes);
  return got == text.size() && std::string_view(bytes.data(), text.size()) == text;
}

bool loader_identity_settled(const PathStatus& st) {
  const auto now = wall_clock_seconds();
  if (!now) return false;
  return st.changed.seconds <= *now && *now - st.changed.seconds > kSettleSeconds;
}

void write_loader_identity(std::string_view record_path, std::string_view text) {
  auto target = SysPath::from(record_path);
  if (!target) return;
  const std::string prefix = temp_prefix(record_path);
  // Temporary records that a killed run left behind are swept. One of a run writing at this moment
  // may go too: that run's rename then fails, and it leaves the record out.
  (void)replace_beside(*target, {prefix, layout::kTempDigits}, text,
                       {.mode = 0644,
                        .exact_mode = std::nullopt,
                        .leftovers = FileBeside::Leftovers::All,
                        .euid = 0,
                        .sync = false,
                        .locked = false});
}

} // namespace mendro
