/*
 * Turns the arguments of keygen and publish into an action for the caller to run, without touching
 * a file. Each parser walks the arguments once, filling its options, and checks for required ones
 * after the loop, so that their order is free. A request for help ends the walk at once, even when
 * required options are absent.
 */
#include "pack/publish/publish_command_line.hpp"

#include <limits>

#include "core/try.hpp"
#include "format/update_settings.hpp"

namespace mendro::pack {

namespace {

// The longest expiry publish signs: ten years.
constexpr std::uint64_t kMaxExpiryDays = 3650;

bool is_flag(std::string_view arg, std::string_view short_name, std::string_view long_name) {
  return arg == short_name || arg == long_name;
}

} // namespace

PackResult<CliAction> parse_keygen_command(std::span<const std::string_view> args) {
  KeygenOptions options;
  static constexpr std::string_view kValued[] = {"-o", "--output"};
  // The index goes to valued_option together with the arguments, since a value may stand as an
  // argument of its own behind its option.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (is_flag(arg, "-h", "--help")) return CliAction{ShowHelp{}};
    // The plain flags are tried before the options with a value, and whatever still starts with
    // "-" after both is unknown. When -o is repeated, the last one counts.
    if (arg == "--encrypt") options.encrypt = true;
    else if (arg == "--force") options.force = true;
    else if (is_flag(arg, "-q", "--quiet")) options.quiet = true;
    else if (auto valued = MENDRO_TRY(valued_option(args, i, kValued))) options.output = std::string(valued->second);
    else if (arg.starts_with("-")) return pack_fail("unknown option " + std::string(arg) + " for keygen");
    else return pack_fail("keygen takes no file but -o FILE, not \"" + std::string(arg) + "\"");
  }
  // Catches an empty value given to -o as well as an absent one.
  if (options.output.empty()) return pack_fail("keygen wants the secret key file to write (-o FILE)");
  return CliAction{std::move(options)};
}

PackResult<CliAction> parse_publish_command(std::span<const std::string_view> args) {
  PublishOptions options;
  bool options_ended = false;
  static constexpr std::string_view kValued[] = {"--key", "--out", "--channel", "--expires", "--sequence"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Files and options may be mixed, a lone "-" is a file, and behind "--" everything is: "a
    // --out d -- -b" gives the launchers a and -b.
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      options.launchers.emplace_back(arg);
      continue;
    }
    if (arg == "--") options_ended = true;
    else if (is_flag(arg, "-h", "--help")) return CliAction{ShowHelp{}};
    else if (is_flag(arg, "-q", "--quiet")) options.quiet = true;
    else if (auto valued = MENDRO_TRY(valued_option(args, i, kValued))) {
      const auto [name, value] = *valued;
      if (name == "--key") options.key = std::string(value);
      else if (name == "--out") options.out = std::string(value);
      else if (name == "--channel") {
        if (!is_channel_name(value))
          return pack_fail("--channel wants a channel's name (letters, digits, \".\", \"_\" and \"-\"), not \"" +
                           std::string(value) + "\"");
        options.channel = std::string(value);
      } else if (name == "--expires") {
        // The limit of 3650 is checked first, so the cast to 32 bits loses nothing.
        options.expires_days = std::uint32_t(MENDRO_TRY(number_option(name, value, 1, kMaxExpiryDays)));
      } else {
        // Only --sequence is left of the names in kValued; a name added there needs its own branch
        // above, or its value would be read as a sequence. A given 0 is kept apart from no
        // sequence at all, which makes run_publish use the publish time.
        options.sequence = MENDRO_TRY(number_option(name, value, 0, std::numeric_limits<std::int64_t>::max()));
      }
    } else {
      // Cut at "=", so that "--foo=bar" is reported as --foo; without one the whole argument is
      // shown.
      return pack_fail("unknown option " + std::string(arg.substr(0, arg.find('='))) + " for publish");
    }
  }
  if (options.key.empty()) return pack_fail("publish wants the secret key to sign with (--key SECRET)");
  if (options.out.empty()) return pack_fail("publish wants the directory to publish into (--out DIR)");
  // check_together takes the first launcher without asking whether there is one, so an empty list
  // has to end here.
  if (options.launchers.empty()) return pack_fail("publish wants the launchers to publish (FILE...)");
  return CliAction{std::move(options)};
}

} // namespace mendro::pack
