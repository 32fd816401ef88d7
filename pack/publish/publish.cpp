/*
 * Publishes a set of launchers in two halves: first they are read, compared, verified and
 * described in a signed manifest, all in memory, then the directory is written. read_launcher
 * opens each file, check_together holds the set to one release and settles the channel, and
 * run_publish builds the manifest from them. The manifest's text ties the steps together:
 * check_earlier compares it with the one already published, the key signs it, SHA256SUMS covers it
 * and it is written last. A refusal in the first half leaves the directory as it was.
 */
#include "pack/publish/publish.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/directories.hpp"
#include "core/path_status.hpp"
#include "core/sha256.hpp"
#include "core/sys_path.hpp"
#include "core/try.hpp"
#include "format/manifest.hpp"
#include "format/update_settings.hpp"
#include "metadata/metadata.hpp"
#include "pack/file_io.hpp"
#include "pack/inspect/launcher_image.hpp"
#include "pack/inspect/verify.hpp"
#include "pack/publish/key_files.hpp"
#include "pack/output/diagnostics.hpp"
#include "pack/publish/installer.hpp"

namespace mendro::pack {

namespace {

constexpr std::uint64_t kSecondsPerDay = 86400;
// The latest publish time taken: the end of the year 9999, far from where an expiry would wrap.
constexpr std::uint64_t kLatestPublishTime = 253402300799;

// One launcher given to publish, with what it says of itself.
struct Published {
  std::string path;
  // Kept for the whole run: its bytes are hashed for the manifest and SHA256SUMS, and written out
  // as the published file.
  LauncherImage image;
  ReleaseMetadata metadata;
  // Once check_together has passed, URL, keys and channel are the same in every launcher, so
  // run_publish takes them from the first.
  UpdateSettings settings;
};

// The key ids joined with ", " for messages; no keys give an empty text.
std::string keys_text(const std::vector<minisign::PublicKey>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ", ") + minisign::key_id_text(key.id);
  return text;
}

// Reads what the launcher says of itself and stops at the first part that is absent or does not
// parse. Whether the launcher verifies is judged later, by run_verify in run_publish.
PackResult<Published> read_launcher(const std::string& path) {
  auto image = MENDRO_TRY(LauncherImage::open(path));
  const EmbeddedResources& items = image.items();
  auto metadata = parse_metadata(items.metadata_text);
  if (!metadata)
    return file_fail(path, "its metadata does not read (" + std::string(error_name(metadata.error())) +
                               "); mendro-pack verify " + path + " says more");
  if (!items.update_settings)
    return file_fail(path,
                     "packed without update settings, so it could not update itself; pack it with "
                     "--update-url URL --update-key PUB to publish it");
  auto settings = read_update_settings(*items.update_settings);
  if (!settings)
    return file_fail(path, "its update settings do not read (" + std::string(error_name(settings.error().error)) +
                               (settings.error().member.empty() ? "" : " in " + settings.error().member) + ")");
  // The image can be moved now that nothing more is read through ITEMS, which came from it.
  return Published{
      .path = path, .image = std::move(image), .metadata = std::move(*metadata), .settings = std::move(*settings)};
}

// Every launcher against the first: one application, one version, one target each, one URL and
// one set of keys, and the channel asked for (the first's when none is).
PackResult<std::string> check_together(const std::vector<Published>& launchers,
                                       const std::optional<std::string>& channel) {
  // Needs at least one launcher; parse_publish_command refuses a command line without any.
  const Published& first = launchers.front();
  const std::string chosen = channel.value_or(first.settings.channel);
  for (const Published& one : launchers) {
    // Compared by address, so that only the first launcher itself skips the comparison with the
    // first.
    if (&one != &first) {
      if (one.metadata.app_name != first.metadata.app_name)
        return file_fail(one.path, "a launcher of " + one.metadata.app_name + ", and " + first.path + " one of " +
                                       first.metadata.app_name + "; publish each application on its own");
      if (one.metadata.app_version != first.metadata.app_version)
        return file_fail(one.path, "version " + one.metadata.app_version + ", and " + first.path + " is version " +
                                       first.metadata.app_version + "; publish one version at a time");
      // The keys are compared as lists, so their order counts: the same two keys packed in another
      // order are a difference.
      if (one.settings.url != first.settings.url || one.settings.keys != first.settings.keys)
        return file_fail(one.path, "its update settings (" + one.settings.url + ", keys " +
                                       keys_text(one.settings.keys) + ") differ from " + first.path + "'s (" +
                                       first.settings.url + ", keys " + keys_text(first.settings.keys) +
                                       "); pack every target with the same --update-url and --update-key");
    }
    // Looks only at the launchers before this one, so each pair is compared once: the third
    // against the first and the second. A target given twice must be refused because the published
    // name is made from application and target, and both files would go to the same name.
    for (const Published& other : launchers) {
      if (&other == &one) break;
      if (other.image.target() == one.image.target())
        return file_fail(one.path, "a launcher for " + std::string(one.image.target()) + ", as " + other.path +
                                       " is; give one launcher per target");
    }
    // Done for the first launcher as well, since a --channel given by the user may differ from the
    // one it was packed for. Without --channel it matches itself.
    if (one.settings.channel != chosen)
      return file_fail(one.path, "packed for the channel " + one.settings.channel + ", not " + chosen +
                                     "; pack it with --update-channel " + chosen +
                                     (channel ? "" : ", or publish each channel on its own"));
  }
  return chosen;
}

// The publish time: SOURCE_DATE_EPOCH when it is set, so that a build publishes the same bytes
// again, otherwise now.
PackResult<std::uint64_t> publish_time() {
  // A variable that is set but wrong is an error and does not fall back to the clock, which would
  // quietly give other bytes on each run.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    const std::string_view text(epoch);
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be one number in range: "12x" stops before its end, "-1" and an empty
    // text have no digits where the number should start, and a number too large for 64 bits sets
    // EC.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || seconds > kLatestPublishTime)
      return pack_fail("SOURCE_DATE_EPOCH wants the seconds since 1970, not \"" + std::string(text) + "\"");
    return seconds;
  }
  const auto now = wall_clock_seconds();
  // A clock before 1970 gives a negative time, which would turn into a huge one as an unsigned
  // number.
  if (!now || *now < 0) return pack_fail("cannot read the clock for the publish time; set SOURCE_DATE_EPOCH");
  return std::uint64_t(*now);
}

// A manifest already in the directory may only be followed by one of the same application and
// channel, whose sequence does not go down.
PackResult<> check_earlier(const std::string& path, const Manifest& manifest, const std::string& text) {
  const auto status = path_status(path);
  // Nothing published here yet, so any application, channel and sequence may start the directory.
  if (!status) return {};
  auto earlier_text = MENDRO_TRY(read_file(path));
  auto earlier = read_manifest(earlier_text);
  if (!earlier)
    return file_fail(path, "not a manifest mendro-pack reads (" + std::string(error_name(earlier.error().error)) +
                               "); publish into another directory, or remove it");
  if (earlier->app != manifest.app)
    return file_fail(path,
                     "the manifest of " + earlier->app + "; publish " + manifest.app + " into a directory of its own");
  if (earlier->channel != manifest.channel)
    return file_fail(path, "the manifest of the channel " + earlier->channel + "; publish the channel " +
                               manifest.channel + " into a directory of its own");
  const std::string above = "give --sequence above " + std::to_string(earlier->sequence);
  // With sequence 100 in the directory, 99 is refused here, 101 passes, and 100 passes only if the
  // check below finds the same text.
  if (earlier->sequence > manifest.sequence)
    return file_fail(path, "its sequence " + std::to_string(earlier->sequence) + " is above this one's, " +
                               std::to_string(manifest.sequence) + ", and launchers that saw it refuse a lower one: " +
                               above + " (or a later SOURCE_DATE_EPOCH)");
  // Compared byte for byte, so publishing again with the same inputs and the same
  // SOURCE_DATE_EPOCH is allowed, while one sequence never stands for two manifests in this
  // directory.
  if (earlier->sequence == manifest.sequence && earlier_text != text)
    return file_fail(path, "its sequence " + std::to_string(earlier->sequence) +
                               " is this one's, for other contents: " + above);
  return {};
}

// Takes the list by value because it sorts it. Sorting by name makes the text independent of the
// order in which the launchers were given; each line has the form sha256sum -c reads, the hash,
// two spaces and the name.
std::string checksums_text(std::vector<std::pair<std::string, std::string_view>> files) {
  std::ranges::sort(files);
  std::string text;
  for (const auto& [name, bytes] : files) text += sha256_hex(bytes) + "  " + name + "\n";
  return text;
}

} // namespace

PackResult<> run_publish(const PublishOptions& options) {
  std::vector<Published> launchers;
  for (const auto& path : options.launchers) launchers.push_back(MENDRO_TRY(read_launcher(path)));
  const std::string channel = MENDRO_TRY(check_together(launchers, options.channel));
  // What installs must be what the launcher accepts: the same judgement as mendro-pack verify.
  for (const Published& one : launchers)
    if (run_verify({.launcher = one.path, .quiet = true}) != 0)
      return file_fail(one.path, "does not verify (see above); publish only launchers that mendro-pack verify accepts");
  // Read after the launchers are verified, so that a password is not asked for when they are
  // refused anyway.
  const auto key = MENDRO_TRY(read_secret_key_file(options.key));

  // LAUNCHERS does not change from here on; this reference and the views of the images' bytes
  // taken below rely on that.
  const Published& first = launchers.front();
  Manifest manifest{.app = first.metadata.app_name,
                    .version = first.metadata.app_version,
                    .channel = channel,
                    .sequence = 0,
                    .published = MENDRO_TRY(publish_time()),
                    .expires = 0,
                    .targets = {},
                    .keys = first.settings.keys};
  // The publish time serves as the sequence unless one is given, so a later publish gets a higher
  // number without a counter being kept. Two within the same second get equal sequences, and
  // check_earlier then accepts the second only if its text is the same.
  manifest.sequence = options.sequence.value_or(manifest.published);
  // Days become seconds on top of the publish time: published at 1000000 for 30 days, it expires
  // at 1000000 + 30 * 86400 = 3592000.
  manifest.expires = manifest.published + std::uint64_t(options.expires_days) * kSecondsPerDay;
  // Adds one target per launcher in the same order, so that targets[i] describes launchers[i]; the
  // loops below that pair file names with bytes depend on it.
  for (const Published& one : launchers)
    manifest.targets.push_back({.target = std::string(one.image.target()),
                                .file = published_launcher_name(manifest.app, one.image.target()),
                                .size = one.image.file_size(),
                                .sha256 = sha256_hex(one.image.bytes())});
  // One name is enough to check: the others are made from the same application name and differ in
  // the target alone.
  if (!is_published_file_name(manifest.targets.front().file))
    return pack_fail("the application's name " + manifest.app + " cannot name a published file");
  // Rendered once; these exact bytes are compared, signed, hashed and written, and the signature
  // would not match a text that differs in a single byte.
  const std::string text = manifest_text(manifest);

  const std::string& dir = options.out;
  const auto file_in = [&](std::string_view name) { return join_path({dir, name}); };
  // Asked before signing and before the first write, so that a refused sequence changes nothing in
  // the directory.
  MENDRO_TRYV(check_earlier(file_in(published::kManifest), manifest, text));

  const minisign::PublicKey signer = key.public_key();
  // A warning and not a failure, so that an update can be signed with a key some launchers do not
  // carry. The manifest's own list of keys stays the one from the launchers.
  if (std::ranges::find(manifest.keys, signer) == manifest.keys.end())
    print_warning(options.key + ": its key " + minisign::key_id_text(signer.id) +
                  " is not among the update keys the launchers carry (" + keys_text(manifest.keys) +
                  "): launchers that carry it take this update, and the next one must be signed with one of those");
  auto signature = minisign::sign(key, text, manifest_trusted_comment(manifest),
                                  "signed by mendro-pack publish: " + manifest.app + " " + manifest.version);
  if (!signature) return pack_fail("cannot sign the manifest: " + problem_text(signature.error()));
  const std::string signature_text = minisign::signature_file_text(*signature);
  // As a launcher checks it.
  if (auto opened = open_signed_manifest(text, signature_text, {&signer, 1}); !opened)
    return pack_fail("the manifest just signed does not check out; this is a fault of mendro-pack");
  // The installer must be able to check this very signature, so the signer is added to its keys
  // when the launchers do not carry it. The list is a copy, which leaves the manifest's keys
  // alone, and it lives until the call returns, as long as the span over it is used.
  const std::string installer = installer_script(manifest.app, first.settings.url, [&] {
    std::vector<minisign::PublicKey> keys = manifest.keys;
    if (std::ranges::find(keys, signer) == keys.end()) keys.push_back(signer);
    return keys;
  }());

  // Holds views of the images, the installer and the manifest's text, which all outlive it. Two
  // launchers give four entries here and six files in the directory, as SHA256SUMS and the
  // signature are not listed.
  std::vector<std::pair<std::string, std::string_view>> files;
  for (std::size_t i = 0; i < launchers.size(); ++i)
    files.emplace_back(manifest.targets[i].file, launchers[i].image.bytes());
  files.emplace_back(std::string(published::kInstaller), installer);
  files.emplace_back(std::string(published::kManifest), text);
  // Not the signature, which checks itself: one made again with minisign leaves the sums right.
  const std::string checksums = checksums_text(files);

  if (auto made = make_parents(dir); !made) return file_fail(dir, "cannot make the directory", made.error());
  // The launchers first and the manifest last, so that no manifest names a file that is not there
  // yet. While they are renamed one by one, a launcher that asks meanwhile finds a file its
  // manifest does not sign, or a signature of another manifest: it installs nothing, says so, and
  // finds them agree when it asks again.
  for (std::size_t i = 0; i < launchers.size(); ++i)
    MENDRO_TRYV(write_file_beside(file_in(manifest.targets[i].file), launchers[i].image.bytes(), 0755));
  // A failed write returns at once and leaves the files before it in place; the manifest already
  // there stays until the last write succeeds.
  MENDRO_TRYV(write_file_beside(file_in(published::kInstaller), installer, 0644));
  MENDRO_TRYV(write_file_beside(file_in(published::kChecksums), checksums, 0644));
  MENDRO_TRYV(write_file_beside(file_in(published::kManifestSignature), signature_text, 0644));
  MENDRO_TRYV(write_file_beside(file_in(published::kManifest), text, 0644));

  // Printed after the last write, so the message means that the manifest is in place.
  if (!options.quiet) {
    std::string targets;
    for (const auto& target : manifest.targets) targets += (targets.empty() ? "" : ", ") + target.target;
    print_info("published " + manifest.app + " " + manifest.version + " for " + targets + " on the channel " + channel +
               " (sequence " + std::to_string(manifest.sequence) + ", expires in " +
               std::to_string(options.expires_days) + " days) into " + dir);
  }
  return {};
}

} // namespace mendro::pack
