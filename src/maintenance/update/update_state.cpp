/*
 * Keeps an update's remembered state in a short text file and changes it under a lock. A change
 * reads the state afresh once the lock step is past, hands that copy to the caller's function and,
 * if told to, replaces the channel's file with the new text. Reading prefers the channel's own
 * file and turns to the earlier shared one only when that does not open; writing goes to the
 * channel's own file alone. Parsing is strict: one wrong line and the whole state reads as empty.
 */
#include "maintenance/update/update_state.hpp"

#include <charconv>

#include "core/accounts.hpp"
#include "core/decimal.hpp"
#include "core/file_beside.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "install/layout.hpp"

namespace mendro::update {

namespace {

// The newline belongs to the match, so a first line ending in "10" is not taken for "1".
constexpr std::string_view kHeader = "mendro update state 1\n";
constexpr std::size_t kMaxStateFile = 4096;

// Takes one line such as "sequence 42\n" off the front of TEXT. The number must fill the rest of
// the line: an overflow, a minus sign on an unsigned field, trailing characters or a missing
// newline give nullopt. TEXT may already be cut past the name by then, so the caller must give up
// after a failure.
template <typename Number>
std::optional<Number> field(std::string_view& text, std::string_view name) {
  if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ' ') return std::nullopt;
  text.remove_prefix(name.size() + 1);
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  Number value{};
  auto [ptr, error] = std::from_chars(text.data(), text.data() + end, value);
  if (error != std::errc() || ptr != text.data() + end) return std::nullopt;
  text.remove_prefix(end + 1);
  return value;
}

} // namespace

std::optional<UpdateState> parse_update_state(std::string_view text) {
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  auto sequence = field<std::uint64_t>(text, "sequence");
  auto checked = field<std::int64_t>(text, "checked");
  if (!sequence || !checked) return std::nullopt;
  UpdateState state{.sequence = *sequence, .checked = *checked, .available = {}};
  // A version: the characters of a semantic version, on a line of its own.
  constexpr std::string_view kAvailable = "available ";
  if (text.starts_with(kAvailable)) {
    const auto end = text.find('\n');
    const std::string_view version = text.substr(kAvailable.size(), end - kAvailable.size());
    if (end == std::string_view::npos || version.empty() ||
        version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+") !=
            std::string_view::npos)
      return std::nullopt;
    state.available = version;
    text.remove_prefix(end + 1);
  }
  // A second "available" line or any other remainder refuses the whole file, sequence included.
  if (!text.empty()) return std::nullopt;
  return state;
}

std::string update_state_text(const UpdateState& state) {
  std::string text(kHeader);
  text.append("sequence ").append(DecimalText(state.sequence).view()).append("\n");
  text.append("checked ").append(std::to_string(state.checked)).append("\n");
  // Left out when empty, because the parser refuses an "available" line without a version.
  if (!state.available.empty()) text.append("available ").append(state.available).append("\n");
  return text;
}

namespace {

UpdateState state_in(int fd) {
  auto text = read_whole_file(fd, kMaxStateFile);
  if (!text) return {};
  return parse_update_state(*text).value_or(UpdateState{});
}

} // namespace

UpdateStateFiles update_state_files(std::string_view base, std::string_view application, std::string_view channel) {
  return {.path = update_state_path(base, application, channel),
          .earlier = earlier_update_state_path(base, application)};
}

UpdateState read_update_state(const UpdateStateFiles& files) {
  // Once this file opens it decides alone: if its text is damaged the result is an empty state,
  // not the earlier file's.
  if (auto fd = open_for_reading(files.path)) return state_in(fd->get());
  auto fd = open_for_reading(files.earlier);
  UpdateState earlier = fd ? state_in(fd->get()) : UpdateState{};
  earlier.available.clear();
  return earlier;
}

Result<> change_update_state(const UpdateStateFiles& files, const std::function<bool(UpdateState&)>& change) {
  auto lock_path = SysPath::from(files.path + std::string(layout::kLockSuffix));
  if (!lock_path) return std::unexpected(lock_path.error());
  // Held until the function returns, so the read, the change and the write are one step to others
  // taking this lock.
  const FileLock lock = lock_file(*lock_path, LockKind::Exclusive, LockWait::Wait, /*create=*/true);
  UpdateState state = read_update_state(files);
  if (!change(state)) return {};
  return write_update_state(files.path, state);
}

// Takes no state lock itself; a read, change and write belongs in change_update_state.
Result<> write_update_state(const std::string& path, const UpdateState& state) {
  auto target = SysPath::from(path);
  if (!target) return std::unexpected(target.error());
  const std::string prefix = temp_prefix(path);
  // Locked until renamed, and only unlocked leftovers swept: a writer without the state's lock
  // (none to be had) keeps its file.
  return replace_beside(*target, {prefix, layout::kTempDigits}, update_state_text(state),
                        Replacement{.mode = 0644, .exact_mode = std::nullopt,
                                    .leftovers = FileBeside::Leftovers::OwnUnlocked, .euid = effective_user(),
                                    .sync = true, .locked = true});
}

} // namespace mendro::update
