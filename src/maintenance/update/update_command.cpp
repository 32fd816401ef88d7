#include "maintenance/update/update_command.hpp"

#include <charconv>
#include <expected>
#include <functional>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/program.hpp"
#include "format/manifest.hpp"
#include "format/targets.hpp"
#include "format/update_settings.hpp"
#include "install/layout.hpp"
#include "maintenance/update/download.hpp"
#include "maintenance/update/new_launcher.hpp"
#include "maintenance/update/swap.hpp"
#include "maintenance/update/transport.hpp"
#include "maintenance/update/update_state.hpp"
#include "maintenance/update/url.hpp"
#include "metadata/version.hpp"
#include "report/update_messages.hpp"

namespace mendro::update {

namespace {

struct Options {
  bool check = false, json = false, allow_downgrade = false, rollback = false;
  // The notice of a CLI: a check at most once a day, silent but for the one line when a newer
  // release is there, for the program to show on its standard error.
  bool notice = false;
  std::optional<std::string> from;
};

constexpr std::int64_t kNoticeInterval = 24 * 60 * 60;

std::optional<Options> parse_options(std::span<const std::string> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--check") o.check = true;
    else if (a == "--json") o.json = true;
    else if (a == "--allow-downgrade") o.allow_downgrade = true;
    else if (a == "--rollback") o.rollback = true;
    else if (a == "--notice") o.notice = o.check = true;
    else if (a == "--from" && i + 1 < args.size() && !args[i + 1].empty()) o.from = args[++i];
    else if (a.starts_with("--from=") && a.size() > 7) o.from = std::string(a.substr(7));
    else return std::nullopt;
  }
  if (o.rollback && (o.check || o.from || o.allow_downgrade)) return std::nullopt;
  if (o.notice && o.json) return std::nullopt;
  return o;
}

// The connect and idle timeouts: MENDRO_UPDATE_TIMEOUT seconds each when it is set (1 to 3600).
Timeouts timeouts_from(const Environment& env) {
  Timeouts t;
  if (auto value = env.lookup("MENDRO_UPDATE_TIMEOUT")) {
    unsigned seconds = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    if (error == std::errc() && end == value->data() + value->size() && seconds >= 1 && seconds <= 3600)
      t.connect_ms = t.idle_ms = static_cast<int>(seconds * 1000);
  }
  return t;
}

// "2027-01-04" for SECONDS since the epoch.
std::string civil_date(std::uint64_t seconds) {
  // Days to a civil date (the proleptic Gregorian calendar).
  std::int64_t z = static_cast<std::int64_t>(seconds / 86400) + 719468;
  const std::int64_t era = z / 146097, doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
  char text[16];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return text;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else out += c;
  }
  return out + "\"";
}

// What the run found, for --json: printed once at its end.
class Report {
public:
  Report(bool json, std::string_view current) : json_(json), current_(current) {}
  bool json() const { return json_; }
  void available(std::string_view version) { available_ = version; }
  void updated() { updated_ = true; }
  UpdateStatus end(UpdateStatus status, std::string_view problem = {}) {
    if (json_) {
      std::string text = "{\"current\":" + json_string(current_) +
                         ",\"available\":" + (available_ ? json_string(*available_) : std::string("null")) +
                         ",\"updated\":" + (updated_ ? "true" : "false");
      if (!problem.empty()) text += ",\"problem\":" + json_string(problem);
      text += "}\n";
      msg::update_json_result(text);
    }
    return status;
  }

private:
  bool json_;
  std::string current_;
  std::optional<std::string> available_;
  bool updated_ = false;
};

std::string_view refusal_words(ManifestRefusal::Step step) {
  switch (step) {
    case ManifestRefusal::Step::TooLarge: return "the manifest is larger than 64 KiB";
    case ManifestRefusal::Step::Signature: return "its signature does not verify";
    case ManifestRefusal::Step::Manifest: return "the signed manifest does not read";
    case ManifestRefusal::Step::TrustedComment: return "the signature's trusted comment disagrees with the manifest";
  }
  return "it is refused";
}

std::string signature_words(const ManifestRefusal& r) {
  using minisign::Problem;
  switch (r.signature_problem) {
    case Problem::UnknownKey:
      return "it is signed by the key " + minisign::key_id_text(r.key_id) + ", which this executable does not trust";
    case Problem::BadSignature: return "its signature does not match it (the manifest was changed after signing)";
    case Problem::BadTrustedComment: return "the signature's trusted comment was changed after signing";
    case Problem::UnsupportedAlgorithm: return "its signature is of an algorithm other than minisign's Ed25519";
    default: return "its signature file does not read";
  }
}

// How the offered version stands to the running one; none when the running version is no
// semantic version (the packer takes any), so that the two cannot be ordered.
std::optional<std::strong_ordering> version_order(std::string_view offered, std::string_view running) {
  auto o = parse_app_version(offered);
  auto r = parse_app_version(running);
  if (!o || !r) return std::nullopt;
  return compare_versions(*o, *r);
}

// The channel's state, changed; a failure is said once a run, in one line, and the run goes on:
// the state guards later updates, and this one's file is whole either way. The notice says
// nothing (nobody would see it).
class StateRecord {
public:
  StateRecord(const UpdateContext& c, std::string_view channel, bool quiet)
      : files_(update_state_files(c.base, c.application, channel)), quiet_(quiet) {}
  UpdateState read() const { return read_update_state(files_); }
  void change(const std::function<bool(UpdateState&)>& how) {
    auto changed = change_update_state(files_, how);
    if (!changed && !quiet_ && !said_) {
      msg::update_state_not_written(files_.path, system_text(changed.error()));
      said_ = true;
    }
  }
  // The notice's version is no news once an update or a rollback has run.
  void forget_available() {
    change([](UpdateState& s) { return !std::exchange(s.available, std::string()).empty(); });
  }

private:
  UpdateStateFiles files_;
  bool quiet_, said_ = false;
};

// Records the signed manifest M under the state's lock, unless its sequence is below the floor
// this user's updates of the channel reached (then that floor is returned: a replay) or it expired.
// OFFERS_NEWER: it has a file for this target, of a version newer than the running one.
std::optional<std::uint64_t> accept_manifest(StateRecord& state, const Manifest& m, std::int64_t now, bool expired,
                                             bool offers_newer) {
  std::optional<std::uint64_t> replayed;
  state.change([&](UpdateState& s) {
    if (m.sequence < s.sequence) replayed = s.sequence;
    if (replayed || expired) return false;
    s.sequence = m.sequence;
    s.checked = now;
    s.available = offers_newer ? m.version : std::string();
    return true;
  });
  return replayed;
}

bool expired_now(const Manifest& m, std::int64_t now) { return has_expired(m, static_cast<std::uint64_t>(now < 0 ? 0 : now)); }

// The lock of the executable's directory, or the status of why not, its line said. RUNNING: the
// running executable's file, taken when the command started.
std::expected<UpdateLock, UpdateStatus> lock_executable(const UpdateContext& c, const Result<PathStatus>& running,
                                                        Report& report) {
  auto lock = running ? UpdateLock::take(c.own_path, *running) : std::unexpected(running.error());
  if (!lock) {
    msg::update_failed(c.own_path, "the update cannot begin there: " + system_text(lock.error()),
                       "check the directory's permissions; this version stays");
    return std::unexpected(report.end(UpdateStatus::Failed, "cannot lock the executable's directory"));
  }
  if (*lock) return std::move(**lock);
  if (lock->error() == Held::Replaced) {
    msg::update_replaced(c.own_path);
    return std::unexpected(report.end(UpdateStatus::Busy, "the file was replaced meanwhile"));
  }
  msg::update_busy(c.own_path.substr(0, c.own_path.rfind('/')));
  return std::unexpected(report.end(UpdateStatus::Busy, "another update is running"));
}

UpdateStatus run_rollback(const UpdateContext& c, const Result<PathStatus>& running, Report& report) {
  // Locked first: what a rollback cut short by a kill left is completed before the previous file
  // is looked at.
  auto lock = lock_executable(c, running, report);
  if (!lock) return lock.error();
  const std::string previous = previous_path(c.own_path);
  auto previous_file = inspect_new_launcher(previous);
  if (!previous_file) {
    msg::update_failed(previous, previous_file.error(), "there is no earlier version kept to roll back to");
    return report.end(UpdateStatus::Failed, "no previous version");
  }
  if (previous_file->application != c.application || previous_file->target != kThisTarget.name) {
    msg::update_failed(previous, "it is not an executable of " + std::string(c.application) + " for " +
                                     std::string(kThisTarget.name), "remove it; there is nothing to roll back to");
    return report.end(UpdateStatus::Failed, "the previous file is another program's");
  }
  if (auto rolled = roll_back(*lock); !rolled) {
    msg::update_failed(c.own_path, "it could not be rolled back: " + system_text(rolled.error()),
                       "check the directory's space and permissions");
    return report.end(UpdateStatus::Failed, "the rollback failed");
  }
  if (c.settings)
    if (auto settings = read_update_settings(*c.settings)) StateRecord(c, settings->channel, false).forget_available();
  report.available(previous_file->version);
  report.updated();
  if (!report.json()) msg::rolled_back(c.application, previous_file->version, c.own_path);
  return report.end(UpdateStatus::Done);
}

// The check of the notice: the same verification, in silence; a signed release newer than the
// running one is recorded in the state, for the program's runtime to say on its next run.
UpdateStatus notice_check(const UpdateContext& c, const UpdateSettings& settings, StateRecord& state,
                          Timeouts timeouts) {
  Transport transport(c.env, timeouts);
  StringSink manifest_bytes, signature_bytes;
  if (!transport.fetch(beside(settings.url, published::kManifest), kMaxManifestSize, manifest_bytes) ||
      !transport.fetch(beside(settings.url, published::kManifestSignature), minisign::kMaxSignatureFileSize,
                       signature_bytes))
    return UpdateStatus::Failed;
  auto opened = open_signed_manifest(manifest_bytes.bytes(), signature_bytes.bytes(), settings.keys);
  if (!opened) return UpdateStatus::Failed;
  const Manifest& m = opened->manifest;
  if (m.app != c.application || m.channel != settings.channel) return UpdateStatus::Failed;
  const std::int64_t now = wall_clock_seconds().value_or(0);
  const bool expired = expired_now(m, now);
  const bool newer = find_manifest_target(m, kThisTarget.name) &&
                     version_order(m.version, c.version) == std::strong_ordering::greater;
  if (accept_manifest(state, m, now, expired, newer) || expired) return UpdateStatus::Failed;
  return UpdateStatus::Done;
}

} // namespace

UpdateStatus run_update(const UpdateContext& c) {
  const auto options = parse_options(c.options);
  if (!options) {
    msg::update_usage();
    return UpdateStatus::Usage;
  }
  Report report(options->json, c.version);
  // The file this process runs, before anything else: an update replaces the file at the path
  // only while it is still this one.
  const Result<PathStatus> running = running_executable();
  if (!options->rollback && !c.settings) {
    msg::update_no_settings(c.application);
    return report.end(UpdateStatus::NoSettings, "packed without update settings");
  }

  // What would stop the swap is said before anything is fetched; a check changes nothing.
  if (!options->check) {
    const Replaceability r = replaceability(c.own_path, c.env.lookup("HOME"));
    if (r.refusal == Unreplaceable::PackageManaged) {
      msg::update_package_managed(c.own_path, r.where);
      return report.end(UpdateStatus::PackageManaged, "package-managed");
    }
    if (r.refusal == Unreplaceable::OtherOwner) {
      msg::update_other_owner(c.own_path, r.owner);
      return report.end(UpdateStatus::NotReplaceable, "another user's file");
    }
    if (r.refusal == Unreplaceable::NotWritable) {
      msg::update_not_writable(r.where);
      return report.end(UpdateStatus::NotReplaceable, "directory not writable");
    }
  }
  if (options->rollback) return run_rollback(c, running, report);

  // The notice asks the network at most once a day, and not at all where nobody would see it: in
  // CI, when the user opted out, or when standard error is no terminal.
  if (options->notice) {
    std::string opt_out(c.application);
    for (char& ch : opt_out)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    opt_out += "_NO_UPDATE_CHECK";
    if (c.env.lookup("CI") || c.env.lookup(opt_out) || !error_output_is_terminal()) return UpdateStatus::Done;
    // The program that asked may end at any moment (a Ctrl-C at its terminal too): the check goes
    // on without its terminal, and what it finds is for the program's next run to say.
    detach_from_terminal();
    auto settings = read_update_settings(*c.settings);
    if (!settings) return UpdateStatus::Failed;
    StateRecord state(c, settings->channel, /*quiet=*/true);
    const std::int64_t now = wall_clock_seconds().value_or(0);
    bool due = false;
    // Recorded first: a check that fails (no network) is not tried again on the next run.
    state.change([&](UpdateState& s) {
      due = s.checked == 0 || now < s.checked || now - s.checked >= kNoticeInterval;
      if (due) s.checked = now;
      return due;
    });
    if (!due) return UpdateStatus::Done;
    return notice_check(c, *settings, state, timeouts_from(c.env));
  }

  auto settings = read_update_settings(*c.settings);
  if (!settings) {
    msg::update_failed(c.own_path, "its embedded update settings do not read", "replace it with an undamaged copy");
    return report.end(UpdateStatus::Failed, "damaged update settings");
  }
  StateRecord state(c, settings->channel, /*quiet=*/false);
  const std::string source = options->from.value_or(settings->url);
  Transport transport(c.env, timeouts_from(c.env));

  // The manifest and its signature: nothing of it is read before the signature verifies.
  const std::string manifest_location = beside(source, published::kManifest);
  const std::string signature_location = beside(source, published::kManifestSignature);
  StringSink manifest_bytes, signature_bytes;
  if (auto got = transport.fetch(manifest_location, kMaxManifestSize, manifest_bytes); !got) {
    msg::fetch_failed(manifest_location, got.error());
    return report.end(UpdateStatus::Failed, "the manifest could not be fetched");
  }
  if (auto got = transport.fetch(signature_location, minisign::kMaxSignatureFileSize, signature_bytes); !got) {
    msg::fetch_failed(signature_location, got.error());
    return report.end(UpdateStatus::Failed, "the manifest's signature could not be fetched");
  }
  const auto& keys = settings->keys;
  auto opened = open_signed_manifest(manifest_bytes.bytes(), signature_bytes.bytes(), keys);
  constexpr std::string_view kNothingInstalled =
      "nothing is installed; tell the publisher, or use a source you trust with --from";
  if (!opened) {
    const ManifestRefusal& r = opened.error();
    msg::update_failed(manifest_location,
                       r.step == ManifestRefusal::Step::Signature ? signature_words(r) : std::string(refusal_words(r.step)),
                       kNothingInstalled);
    return report.end(UpdateStatus::Failed, "the manifest is not signed by a trusted key");
  }
  const Manifest& m = opened->manifest;
  // A signed manifest was read: what it offers is said, even where it is refused below.
  report.available(m.version);
  if (m.app != c.application) {
    msg::update_failed(manifest_location, "it is the manifest of " + m.app + ", not of " + std::string(c.application),
                       kNothingInstalled);
    return report.end(UpdateStatus::Failed, "another application's manifest");
  }
  if (m.channel != settings->channel) {
    msg::update_failed(manifest_location, "it is for the channel " + m.channel + ", not " + settings->channel,
                       kNothingInstalled);
    return report.end(UpdateStatus::Failed, "another channel's manifest");
  }
  const std::int64_t now = wall_clock_seconds().value_or(0);
  const bool expired = expired_now(m, now);
  const ManifestTarget* entry = find_manifest_target(m, kThisTarget.name);
  const auto order = version_order(m.version, c.version);
  // Accepted, its sequence is the channel's floor from now on.
  if (auto floor = accept_manifest(state, m, now, expired, entry && order == std::strong_ordering::greater)) {
    msg::update_failed(manifest_location,
                       "it is older (sequence " + std::string(DecimalText(m.sequence).view()) +
                           ") than a manifest this user's update accepted before (sequence " +
                           std::string(DecimalText(*floor).view()) + "), so it is a replay",
                       kNothingInstalled);
    return report.end(UpdateStatus::Failed, "a replayed manifest");
  }
  if (expired) {
    msg::update_expired(manifest_location, civil_date(m.expires));
    return report.end(UpdateStatus::Expired, "the manifest has expired");
  }
  if (!entry) {
    msg::update_failed(manifest_location, "the release " + m.version + " has no file for " + std::string(kThisTarget.name),
                       "tell the publisher; this version stays");
    return report.end(UpdateStatus::Failed, "no file for this target");
  }
  if (order == std::strong_ordering::equal) {
    if (!report.json()) msg::update_current(c.application, c.version, m.channel);
    return report.end(UpdateStatus::Done);
  }
  if (!order && !options->allow_downgrade) {
    msg::update_failed(manifest_location,
                       "the running version " + std::string(c.version) + " is not a semantic version, so whether " +
                           m.version + " is newer cannot be told",
                       "nothing is installed; --allow-downgrade installs it");
    return report.end(UpdateStatus::Failed, "the running version cannot be ordered");
  }
  if (order == std::strong_ordering::less && !options->allow_downgrade) {
    msg::update_failed(manifest_location,
                       "it offers " + m.version + ", older than the running " + std::string(c.version),
                       "nothing is installed; --allow-downgrade installs it");
    return report.end(UpdateStatus::Failed, "older than the running version");
  }
  if (options->check) {
    if (!report.json())
      msg::update_available(c.application, c.version, m.version, std::string(c.application) + " maintenance update");
    return report.end(UpdateStatus::Done);
  }

  auto lock = lock_executable(c, running, report);
  if (!lock) return lock.error();
  auto swap = Swap::begin(std::move(*lock));
  if (!swap) {
    msg::update_failed(c.own_path, "the new file cannot be written beside it: " + system_text(swap.error()),
                       "free some space there or check its permissions");
    return report.end(UpdateStatus::Failed, "cannot write beside the executable");
  }
  const std::string file_location = beside(source, entry->file);
  if (!report.json()) msg::update_downloading(c.application, m.version, file_location);
  DownloadSink sink(swap->fd(), !report.json() && error_output_is_terminal());
  auto got = transport.fetch(file_location, entry->size, sink);
  const std::string digest = sink.finish();
  if (!got) {
    if (sink.write_error())
      msg::update_failed(c.own_path, "the new file cannot be written beside it: " + system_text(*sink.write_error()),
                         "free some space there and run the update again; this version stays");
    else
      msg::fetch_failed(file_location, got.error());
    return report.end(UpdateStatus::Failed, "the download failed");
  }
  if (sink.written() != entry->size || digest != entry->sha256) {
    msg::update_failed(file_location,
                       sink.written() != entry->size
                           ? "it is " + std::string(DecimalText(sink.written()).view()) + " bytes, not the signed " +
                                 std::string(DecimalText(entry->size).view())
                           : std::string("its SHA-256 is not the signed one (the file was changed after publishing)"),
                       kNothingInstalled);
    return report.end(UpdateStatus::Failed, "the file is not the one signed");
  }
  auto fresh = inspect_new_launcher(swap->new_file_path());
  std::string problem;
  if (!fresh) problem = fresh.error();
  else if (fresh->target != kThisTarget.name)
    problem = "it is an executable for " + std::string(fresh->target) + ", not " + std::string(kThisTarget.name);
  else if (fresh->application != c.application)
    problem = "it is an executable of " + fresh->application + ", not of " + std::string(c.application);
  else if (fresh->version != m.version)
    problem = "it holds version " + fresh->version + ", not the " + m.version + " its manifest names";
  else if (fresh->settings && !accepts_new_keys(keys, m, fresh->settings->keys))
    problem = "its update keys are not among this executable's nor announced by the signed manifest";
  if (!problem.empty()) {
    msg::update_failed(file_location, problem, kNothingInstalled);
    return report.end(UpdateStatus::Failed, "the file is not a launcher this one accepts");
  }
  auto committed = swap->commit();
  if (!committed) {
    msg::update_failed(c.own_path, "the new file could not take its place: " + system_text(committed.error()),
                       "check the directory's space and permissions; this version stays");
    return report.end(UpdateStatus::Failed, "the swap failed");
  }
  state.forget_available();
  report.updated();
  if (!report.json()) msg::updated(c.application, c.version, m.version, c.own_path, *committed);
  return report.end(UpdateStatus::Done);
}

} // namespace mendro::update
