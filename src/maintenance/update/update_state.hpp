// What this user's update of an application last saw, kept in the base directory: the highest
// sequence of a manifest it accepted (a manifest below it is a replay and refused), when it last
// asked (for the notice of CLIs, at most once a day) and the newer release that check found (which
// the CLI's runtime reads to say so: the line "available VERSION"). Written beside and renamed, so that a kill
// leaves the old state or the new one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace mendro::update {

struct UpdateState {
  std::uint64_t sequence = 0;   // 0: none accepted yet
  std::int64_t checked = 0;     // seconds since the epoch of the last check; 0: never
  std::string available{};      // the newer version the last check of the notice found; empty: none
};

// The state in the file at PATH: an empty state when there is none or it does not read (only this
// user can write the base, so a damaged file is this user's own doing).
UpdateState read_update_state(const std::string& path);
// TEXT as the state file holds it.
std::optional<UpdateState> parse_update_state(std::string_view text);
std::string update_state_text(const UpdateState& state);

Result<> write_update_state(const std::string& path, const UpdateState& state);

} // namespace mendro::update
