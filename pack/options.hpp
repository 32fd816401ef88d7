// What each of the packer's commands is given on its command line, and the parsing of one option
// that every command's parser shares.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pack/link/target.hpp"
#include "pack/pack_error.hpp"
#include "pack/publish/update_settings_item.hpp"

namespace mendro::pack {

struct PackOptions {
  std::string release_dir;
  std::string output;
  std::string target{default_target().name};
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
  std::optional<UpdateOptions> update; // --update-url, --update-key, --update-channel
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

// mendro-pack keygen -o FILE [--encrypt] [--force] [-q]
struct KeygenOptions {
  std::string output;
  bool encrypt = false;
  bool force = false;
  bool quiet = false;
};

// mendro-pack publish --key SECRET --out DIR [--channel NAME] [--expires DAYS] [--sequence N] [-q] FILE...
struct PublishOptions {
  std::string key;
  std::string out;
  std::optional<std::string> channel;
  std::uint32_t expires_days = 30;
  std::optional<std::uint64_t> sequence;
  std::vector<std::string> launchers;
  bool quiet = false;
};

struct ShowHelp {};
struct ShowVersion {};
using CliAction =
    std::variant<PackOptions, InspectOptions, VerifyOptions, KeygenOptions, PublishOptions, ShowHelp, ShowVersion>;

// The option at ARGS[AT] when it is one of VALUED, with its value: "--name VALUE", "--name=VALUE",
// "-o VALUE" or "-oVALUE" (a one-letter option). A value in the next argument moves AT past it;
// one missing at the end is a usage error. nullopt when ARGS[AT] names no option of VALUED.
PackResult<std::optional<std::pair<std::string_view, std::string_view>>>
valued_option(std::span<const std::string_view> args, std::size_t& at, std::span<const std::string_view> valued);

// TEXT as a number from LOW to HIGH, for OPTION; a usage error otherwise.
PackResult<std::uint64_t> number_option(std::string_view option, std::string_view text, std::uint64_t low,
                                        std::uint64_t high);

} // namespace mendro::pack
