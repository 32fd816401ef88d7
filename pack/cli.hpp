// The packer's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pack/pack_error.hpp"
#include "pack/target/target.hpp"

namespace mendro::pack {

// The defaults here are what an option left out means. release_dir and output have none:
// parse_command_line fills them last, once it knows that both were given.
struct PackOptions {
  std::string release_dir;
  std::string output;
  std::string target{default_target().name};
  // An empty optional means the option was not given; "--loader=" gives a present but empty
  // string, which is a different state.
  std::optional<std::string> loader;
  std::optional<std::string> app_name;
  std::optional<std::string> app_version;
  std::optional<std::string> erts_version;
  std::string options_text = "[]";
  bool keep_interpreter = false;
  bool keep_debug_info = false;
  bool quiet = false;
  std::uint32_t level = 9;
  std::uint32_t threads = 0; // 0: all cores
  std::optional<std::string> main_object;
  std::optional<std::string> launcher_library;
};

// mendro-pack inspect LAUNCHER [--list]
struct InspectOptions {
  std::string launcher;
  bool list = false;
};

// mendro-pack verify LAUNCHER [-q]
struct VerifyOptions {
  std::string launcher;
  bool quiet = false;
};

// These carry no data: the type held by the variant is the whole message, so each needs a type of
// its own.
struct ShowHelp {};
struct ShowVersion {};
using CliAction = std::variant<PackOptions, InspectOptions, VerifyOptions, ShowHelp, ShowVersion>;

// Every error here is a usage error.
PackResult<CliAction> parse_command_line(std::span<const std::string_view> args);

std::string usage_text();

} // namespace mendro::pack
