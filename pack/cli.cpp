/*
 * Turns the packer's arguments into one CliAction that says what to run, or into an error text for
 * the user. The first argument decides the path: four command words lead to parsers of their own,
 * and anything else is read as a request to pack a release. That path is one pass from left to
 * right which collects values, followed by the checks that need the whole line, such as those
 * between the update options. Parsing keeps no state between calls, and the first problem met ends
 * it, so a user sees one error at a time. The help text is a separate literal that shares nothing
 * with the parser.
 */
#include "pack/cli.hpp"

#include <algorithm>
#include <charconv>

#include "core/try.hpp"
#include "format/update_settings.hpp"
#include "pack/publish/publish_command_line.hpp"
#include "pack/link/target.hpp"

namespace mendro::pack {

namespace {

// The update settings' options, once the whole command line is read.
PackResult<std::optional<UpdateOptions>> update_options(std::optional<std::string> url, std::vector<std::string> keys,
                                                        std::optional<std::string> channel) {
  // Without a URL the other two options have nothing to apply to, so they are refused rather than
  // dropped. When both a key and a channel were given, the message names --update-key.
  if (!url) {
    if (!keys.empty() || channel)
      return pack_fail(std::string(keys.empty() ? "--update-channel" : "--update-key") +
                       " needs --update-url, the URL of the directory mendro-pack publish writes");
    // Success with no value: the launcher is packed without update settings, which is different
    // from the errors around it.
    return std::nullopt;
  }
  // A URL alone is refused, so update settings that leave this function have at least one key.
  if (keys.empty())
    return pack_fail(
        "--update-url needs --update-key PUB, the public key (mendro-pack keygen's .pub file) its "
        "updates are signed with");
  // There is one entry per --update-key, repeats included, so the same key given twice counts as
  // two towards the limit.
  if (keys.size() > kMaxUpdateKeys)
    return pack_fail("--update-key is given " + std::to_string(keys.size()) + " times; a launcher takes at most " +
                     std::to_string(kMaxUpdateKeys) + " keys");
  // The default stands in only when the option is absent. An empty value, as in
  // "--update-channel=", is still a value and goes to the name check as it is.
  const std::string chosen = channel.value_or(std::string(kDefaultChannel));
  if (!is_channel_name(chosen))
    return pack_fail("--update-channel wants a name of up to " + std::to_string(kMaxChannelName) +
                     " letters, digits, \".\", \"_\" and \"-\", not \"" + chosen + "\"");
  // The URL is checked last, so its error shows only once the keys and the channel have passed.
  // The key texts are handed on as given; here only their number has been looked at.
  return UpdateOptions{.url = MENDRO_TRY(update_url_option(*url)), .keys = std::move(keys), .channel = chosen};
}

} // namespace

// One raw string literal, so quotes and the backslash in the examples print as written, and a
// closing parenthesis directly followed by a double quote would end it early. Its ranges, defaults
// and limits are plain text: a change to the bounds given to number_option, to kMaxUpdateKeys or
// to kDefaultChannel has to be repeated here by hand.
std::string usage_text() {
  return R"(Usage: mendro-pack RELEASE_DIR -o OUTPUT [OPTION]...
       mendro-pack inspect LAUNCHER [--list]
       mendro-pack verify LAUNCHER [-q]
       mendro-pack keygen -o FILE [--encrypt] [--force] [-q]
       mendro-pack publish --key SECRET --out DIR [--channel NAME] [--expires DAYS]
                           [--sequence N] [-q] LAUNCHER...
Pack an assembled Elixir release (with ERTS included) into one statically linked launcher.

The ERTS and application versions come from RELEASE_DIR/releases/start_erl.data, the
application name from the one .rel file in RELEASE_DIR/releases/<version>/. Every dynamically
linked executable in the release gets the launcher's musl loader as its program interpreter.
Every library an ELF file of the release needs must be the loader itself or a file of the
release found through the file's RUNPATH or RPATH ($ORIGIN: its directory); all that are not
are listed and the release is refused.

Options:
  -o, --output FILE        write the launcher to FILE (required)
      --target T           the machine the launcher runs on: x86_64-linux (default) or
                           aarch64-linux; every ELF file in the release must be built for it
      --loader FILE        the musl dynamic loader to carry (default: for x86_64-linux
                           /lib/x86_64-linux-musl/libc.so, for aarch64-linux the one the
                           packer was built with)
      --app-name NAME      the application's name instead of the .rel file's
      --app-version V      the application's version instead of start_erl.data's
      --erts-version V     the ERTS version instead of start_erl.data's
      --options TEXT       the packaging options recorded in the metadata (default: [])
      --keep-interpreter   leave every program interpreter as it is and accept executables
                           linked against the GNU C library, and libraries not in the release
                           (with a warning); the launcher then depends on the host's C
                           library and libraries
      --debug-info         keep the symbol table and the launcher library's debug
                           information in the launcher (stripped by default: they add to its
                           size, and the debug information names where the library was built)
      --level N            XZ compression level, 0 to 9 (default: 9)
      --threads N          compression threads (default: all cores); the output is the same
                           for any number
      --update-url URL     where the launcher updates itself from (APP maintenance update): the
                           directory mendro-pack publish writes, served over https:// (or
                           http:// for a mirror or a test), or file:///PATH
      --update-key PUB     a public key its updates must be signed with: a .pub file of
                           mendro-pack keygen or minisign, or its base64 line; up to 3 (key
                           rotation); needed with --update-url
      --update-channel NAME
                           the channel it follows (default: stable)
      --main-object FILE   link this launcher entry object instead of the installed one
      --launcher-library FILE
                           link this launcher library instead of the installed one
  -q, --quiet              print no progress and no summary line
  -h, --help               print this help and exit
      --version            print the packer's version and exit

The launcher is linked from PREFIX/lib/mendro/ beside an installed PREFIX/bin/mendro-pack,
or from the build tree for the packer built there.

While compressing, a progress line is redrawn in place when standard error is a terminal;
otherwise only the summary line is printed. The same release, loader and options give the same launcher, byte
for byte, whatever the thread count, directory order, file times or working directory.

Commands on a built launcher (read from its file, never run):
  inspect LAUNCHER         print its metadata text, application name, loader path, payload
                           size and compressed size
      --list               also list every archive entry: mode (octal), size, path, and
                           under each ELF file where each library it needs is found
  verify LAUNCHER          decode the whole payload and check it: XZ integrity (CRC32), the
                           decoded size, the archive's magic and records, safe and unique
                           paths, the loader path, the metadata, the libraries each ELF file
                           needs; one error line per problem
      -q, --quiet          print no progress and no OK line

Signing and publishing updates:
  keygen -o FILE           write a new key pair: the secret key FILE (mode 0600) and the public
                           key FILE.pub, in minisign's formats
      --encrypt            encrypt the secret key with a password, from MENDRO_KEY_PASSWORD or
                           standard input (asked for on a terminal); without it, in the clear
      --force              replace FILE and FILE.pub when they exist
  publish LAUNCHER...      sign the launchers of one version (one per target, packed with the
                           same update settings) into a directory any static server serves:
                           the launchers as APP-TARGET, SHA256SUMS, install.sh, manifest.json
                           and manifest.json.minisig
      --key SECRET         the secret key to sign with (encrypted: its password as for keygen)
      --out DIR            the directory to write (made when missing)
      --channel NAME       the channel the launchers must be packed for (default: theirs)
      --expires DAYS       the manifest expires after DAYS, 1 to 3650 (default: 30); publish
                           again before then, or launchers install no update
      --sequence N         the manifest's sequence (default: the publish time); never below the
                           one already in DIR
  The publish time is SOURCE_DATE_EPOCH when it is set, so that publishing again gives the same
  files.
(A release directory named "inspect", "verify", "keygen" or "publish" is given as ./inspect, and
so on.)

Exit status: 0 on success, 1 when packing fails or a launcher does not check out, 2 on a
usage error.

Examples:
  mendro-pack _build/prod/rel/quarn_cli -o quarn_cli
  mendro-pack inspect quarn_cli --list
  mendro-pack verify quarn_cli
  mendro-pack keygen -o ~/.mendro-keys/quarn
  mendro-pack _build/prod/rel/quarn_cli -o quarn_cli --update-url https://example.com/quarn \
      --update-key ~/.mendro-keys/quarn.pub
  mendro-pack publish --key ~/.mendro-keys/quarn --out public/quarn quarn_cli quarn_cli-aarch64-linux
)";
}

namespace {

// The rest of "inspect ..." or "verify ...": one launcher and the command's own flags.
PackResult<CliAction> parse_launcher_command(std::string_view command, std::span<const std::string_view> args) {
  // Optional, so that a second launcher can be told from the first and a missing one is noticed
  // after the loop.
  std::optional<std::string> launcher;
  bool list = false, quiet = false, options_ended = false;
  for (std::string_view arg : args) {
    // A lone "-" counts as a file name, not an option. After "--" everything does, so "verify --
    // -q" checks a launcher named "-q".
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      if (launcher)
        return pack_fail(std::string(command) + " takes one launcher, not also \"" + std::string(arg) + "\"");
      launcher = std::string(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "-h" || arg == "--help") {
      // Help wins over whatever follows it, and over a launcher not yet given, but not over an
      // error further left: "inspect a b -h" already fails at "b".
      return CliAction{ShowHelp{}};
    } else if (command == "inspect" && arg == "--list") {
      // Each flag is tied to its command, so "verify x --list" and "inspect x -q" both end as
      // unknown options.
      list = true;
    } else if (command == "verify" && (arg == "-q" || arg == "--quiet")) {
      quiet = true;
    } else {
      return pack_fail("unknown option " + std::string(arg) + " for " + std::string(command));
    }
  }
  if (!launcher) return pack_fail(std::string(command) + " wants a launcher file");
  if (command == "inspect") return CliAction{InspectOptions{.launcher = std::move(*launcher), .list = list}};
  // What is not "inspect" is taken for "verify" here. This holds because the caller passes only
  // those two words; a third command sent this way would need its own branch.
  return CliAction{VerifyOptions{.launcher = std::move(*launcher), .quiet = quiet}};
}

} // namespace

// Expects the arguments without the program's own name, since args[0] is compared with the command
// words. Only that first place is looked at: in "-q inspect" the word is a release directory, and
// "./inspect" is one too because it does not match.
PackResult<CliAction> parse_command_line(std::span<const std::string_view> args) {
  if (!args.empty() && (args[0] == "inspect" || args[0] == "verify"))
    return parse_launcher_command(args[0], args.subspan(1));
  if (!args.empty() && args[0] == "keygen") return parse_keygen_command(args.subspan(1));
  if (!args.empty() && args[0] == "publish") return parse_publish_command(args.subspan(1));
  PackOptions options;
  // These stay outside the options until the loop ends: the first two so that "not given" can be
  // told from a value, the update ones because they are checked against each other and may come in
  // any order.
  std::optional<std::string> release_dir, output, update_url, update_channel;
  std::vector<std::string> update_keys;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // This test comes before all option names, so that after "--" even "--help", or a second "--",
    // is read as the release directory.
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      if (release_dir) return pack_fail("more than one release directory: \"" + std::string(arg) + "\"");
      release_dir = std::string(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Help and version return at once, before the checks for a directory and an output, so they
    // work alone. Arguments to their left have already been judged: "--level x --help" is an
    // error, "--help --level x" prints the help.
    if (arg == "-h" || arg == "--help") return CliAction{ShowHelp{}};
    if (arg == "--version") return CliAction{ShowVersion{}};
    if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (arg == "--keep-interpreter") {
      options.keep_interpreter = true;
      continue;
    }
    if (arg == "--debug-info") {
      options.keep_debug_info = true;
      continue;
    }

    static constexpr std::string_view kValued[] = {
        "-o",           "--output",     "--loader",        "--app-name",    "--app-version",      "--erts-version",
        "--options",    "--level",      "--threads",       "--main-object", "--launcher-library", "--target",
        "--update-url", "--update-key", "--update-channel"};
    // A value may be the next argument, as in "-o FILE", and the loop has no step of its own to
    // pass over it, so the index goes into the call.
    auto valued = MENDRO_TRY(valued_option(args, i, kValued));
    // The name is cut at "=" for the message: "--foo=bar" is reported as "--foo". Without "=",
    // find gives npos and the whole argument is shown.
    if (!valued) return pack_fail("unknown option " + std::string(arg.substr(0, arg.find('='))));
    const auto [name, value] = *valued;
    std::string text(value);
    // A repeated option overwrites the earlier value, so the last one counts; --update-key is the
    // exception and collects its values.
    if (name == "-o" || name == "--output") output = text;
    else if (name == "--loader") options.loader = text;
    else if (name == "--target") {
      // Checked at once, so a mistyped target fails here with the list of known names.
      if (target_named(text) == nullptr)
        return pack_fail("unknown target \"" + text + "\" (" + target_names_text() + ")");
      options.target = text;
    }
    else if (name == "--app-name") options.app_name = text;
    else if (name == "--app-version") options.app_version = text;
    else if (name == "--erts-version") options.erts_version = text;
    else if (name == "--options") options.options_text = text;
    else if (name == "--main-object") options.main_object = text;
    else if (name == "--launcher-library") options.launcher_library = text;
    else if (name == "--update-url") update_url = text;
    else if (name == "--update-key") update_keys.push_back(text);
    else if (name == "--update-channel") update_channel = text;
    else if (name == "--level") {
      auto level = MENDRO_TRY(number_option(name, value, 0, 9));
      options.level = std::uint32_t(level);
    } else {
      // The last branch stands for --threads, the one name of kValued not tested above. A name
      // added to that table without a branch of its own would land here and be read as a thread
      // count.
      auto threads = MENDRO_TRY(number_option(name, value, 1, 4096));
      options.threads = std::uint32_t(threads);
    }
  }
  // Runs after the loop because --update-key may stand before --update-url. It also precedes the
  // two checks below, so a fault in the update options is reported before a missing directory or
  // output.
  options.update = MENDRO_TRY(update_options(std::move(update_url), std::move(update_keys), std::move(update_channel)));
  if (!release_dir) return pack_fail("no release directory given");
  // An empty name, as from "--output=", is treated like a missing one.
  if (!output || output->empty()) return pack_fail("no output file given (-o OUTPUT)");
  options.release_dir = std::move(*release_dir);
  options.output = std::move(*output);
  return CliAction{std::move(options)};
}

} // namespace mendro::pack
