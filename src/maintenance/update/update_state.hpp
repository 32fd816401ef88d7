// What this user's update of an application on one channel last saw, kept in the base directory:
// the highest sequence of a manifest it accepted (a manifest below it is a replay and refused),
// when it last asked (for the notice of CLIs, at most once a day) and the newer release a check
// found (which the CLI's runtime reads to say so: the line "available VERSION"). Each channel has
// its own, since each channel's publisher counts its own sequences. Written beside and renamed
// under a lock of its own, so that a kill leaves the old state or the new one and two updates at
// once never lower the floor.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro::update {

struct UpdateState {
  std::uint64_t sequence = 0;   // 0: none accepted yet
  std::int64_t checked = 0;     // seconds since the epoch of the last check; 0: never
  std::string available{};      // the newer version the last check of the notice found; empty: none
};

// Where one channel's state lies, and the one state of all channels that earlier releases wrote.
struct UpdateStateFiles {
  std::string path, earlier;
};
UpdateStateFiles update_state_files(std::string_view base, std::string_view application, std::string_view channel);

// The channel's state: an empty state when there is none or it does not read (only this user can
// write the base, so a damaged file is this user's own doing). Where the channel has none yet, the
// earlier releases' state gives its floor and the time of its check: that floor may be another
// channel's, which at worst holds back this channel's manifests until one above it is published,
// while taking none would let a replay through on the channel that wrote it. Its version is not
// taken (it may be another channel's).
UpdateState read_update_state(const UpdateStateFiles& files);
// Reads the state again under its lock, lets CHANGE change it, and writes it when CHANGE says so.
// No lock where the base has none to give (a file system without locks): then it goes on without.
// A failure is the write's; the state is then as it was.
Result<> change_update_state(const UpdateStateFiles& files, const std::function<bool(UpdateState&)>& change);
// TEXT as the state file holds it.
std::optional<UpdateState> parse_update_state(std::string_view text);
std::string update_state_text(const UpdateState& state);

// Writes STATE to the file at PATH; what a killed writer left beside it (no lock held) is swept.
Result<> write_update_state(const std::string& path, const UpdateState& state);

} // namespace mendro::update
