// What a launcher file carries, read without running it: the application, the release's version,
// the target it runs on and its update settings. For the file an update downloaded, before it takes
// the running one's place, and for the previous file a rollback brings back.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "format/update_settings.hpp"

namespace mendro::update {

struct NewLauncher {
  std::string application;
  std::string version;
  std::string_view target; // a name of the targets' table
  std::optional<UpdateSettings> settings;
};

// The launcher at PATH; the error says in words why it is none.
std::expected<NewLauncher, std::string> inspect_new_launcher(const std::string& path);

} // namespace mendro::update
