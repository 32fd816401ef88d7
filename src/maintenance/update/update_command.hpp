// `maintenance update [--check] [--json] [--from DIR_OR_URL] [--allow-downgrade] [--rollback]`: the
// executable replaces itself with the release its publisher signed for this application, channel
// and target, or says why not in one line with a status of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/environment.hpp"

namespace mendro::update {

// The statuses, one for each refusal; the others end in Failed.
enum class UpdateStatus : int {
  Done = 0,           // updated, rolled back, already current, or checked
  Failed = 1,         // a fetch or a check of what was fetched failed
  Usage = 2,          // options that do not parse
  NotReplaceable = 3, // the file is another user's, or its directory is not writable
  PackageManaged = 4, // the file lies in a package manager's tree
  NoSettings = 5,     // packed without update settings
  Busy = 6,           // another update in the same directory is running
  Expired = 7,        // the manifest has expired: nothing installed
};

struct UpdateContext {
  std::span<const std::string> options; // after "maintenance update"
  const Environment& env;
  std::string own_path;                 // the running executable, resolved
  std::string base;                     // the base directory, which holds the update state
  std::string_view application;
  std::string_view version;             // the running release's app_version
  std::optional<std::string_view> settings; // the embedded update settings item, when packed with it
};

UpdateStatus run_update(const UpdateContext& context);

} // namespace mendro::update
