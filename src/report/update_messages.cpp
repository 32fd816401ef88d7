/*
 * Turns what a `maintenance update` found, did or could not do into finished text, handed to the
 * console as a list of pieces in one call per line. Failures share the shape "what: why; remedy":
 * a FetchError is first translated into a reason and a remedy, and then goes through the same
 * function that takes ready-made words. No state is kept between calls, so the download bar
 * depends on its caller to repeat the progress call and to end the line afterwards.
 */
#include "report/update_messages.hpp"

#include <string>

#include "core/error.hpp"

#include "core/console.hpp"
#include "core/decimal.hpp"

namespace mendro::msg {

// TEXT goes out as it stands, with no tag and no newline added here; a tag in front would stop a
// JSON parser from reading it.
void update_json_result(std::string_view text) { (void)write_result(Stream::Out, {text}); }

void update_usage() {
  write_message(Stream::Err, {"[!] usage: maintenance update [--check] [--json] [--from DIR_OR_URL] "
                              "[--allow-downgrade] [--rollback] [--notice]\n"});
}

void update_current(std::string_view application, std::string_view version, std::string_view channel) {
  write_message(Stream::Out, {"[i] ", application, " ", version, " is the newest release on the channel ", channel,
                              "\n"});
}

void update_available(std::string_view application, std::string_view current, std::string_view available,
                      std::string_view command) {
  write_message(Stream::Out, {"[i] ", application, " ", available, " is available (this is ", current, "); `",
                              command, "` installs it\n"});
}

void update_downloading(std::string_view application, std::string_view version, std::string_view location) {
  write_message(Stream::Out, {"[i] Downloading ", application, " ", version, " from ", location, "\n"});
}

// One sentence whose end depends on PREVIOUS_KEPT. Both endings carry the newline themselves, so a
// reworded ending has to keep it.
void updated(std::string_view application, std::string_view from, std::string_view to, std::string_view path,
             bool previous_kept) {
  write_message(Stream::Out, {"[i] Updated ", path, " from ", application, " ", from, " to ", to,
                              "; programs still running keep ", from, " until they end",
                              previous_kept ? ", and `maintenance update --rollback` brings it back\n"
                                            : "; the previous file could not be kept beside it, so `maintenance "
                                              "update --rollback` cannot bring it back\n"});
}

void rolled_back(std::string_view application, std::string_view to, std::string_view path) {
  write_message(Stream::Out, {"[i] Rolled ", path, " back to ", application, " ", to,
                              "; `maintenance update --rollback` again returns to the newer one\n"});
}

void update_no_settings(std::string_view application) {
  write_message(Stream::Err, {"[!] ", application,
                              " was packed without update settings, so it cannot update itself; install a newer "
                              "copy the way this one came, or ask its publisher for one packed with --update-url\n"});
}

void update_package_managed(std::string_view path, std::string_view tree) {
  write_message(Stream::Err, {"[!] ", path, " lies in ", tree,
                              ", which a package manager keeps; update it with that package manager\n"});
}

// The DecimalText temporary lives until the whole call has ended, so its view is good while the
// line is written; a view stored past this statement could outlive its digits.
void update_other_owner(std::string_view path, std::uint32_t owner) {
  write_message(Stream::Err, {"[!] ", path, " belongs to another user (uid ", DecimalText(owner).view(),
                              "), so this user does not replace it; run the update as that user\n"});
}

void update_not_writable(std::string_view dir) {
  write_message(Stream::Err, {"[!] ", dir,
                              " is not writable by this user, so the executable in it cannot be replaced; run the "
                              "update as a user who may write there, or install a copy into a directory of your "
                              "own (such as ~/.local/bin)\n"});
}

void update_busy(std::string_view dir) {
  write_message(Stream::Err, {"[!] another update of an executable in ", dir,
                              " is running, so this one stops; run it again once that one has ended\n"});
}

void update_replaced(std::string_view path) {
  write_message(Stream::Err, {"[!] ", path, " was replaced by another update meanwhile, so this one stops; run "
                              "the update again from the file there now\n"});
}

void update_state_not_written(std::string_view path, std::string_view why) {
  write_message(Stream::Err, {"[!] the update's state could not be written to ", path, ": ", why,
                              "; it guards later updates against replayed manifests, so check the space and "
                              "permissions there\n"});
}

// EXPIRED_ON is printed as given, so the caller decides how the date reads.
void update_expired(std::string_view location, std::string_view expired_on) {
  write_message(Stream::Err, {"[!] the release manifest at ", location, " expired on ", expired_on,
                              ", so nothing is installed and this version stays; tell the publisher, who "
                              "publishes a fresh one\n"});
}

// The separators and the newline are added here, so the three parts come without a closing period
// or line end.
void update_failed(std::string_view what, std::string_view why, std::string_view remedy) {
  write_message(Stream::Err, {"[!] ", what, ": ", why, "; ", remedy, "\n"});
}

namespace {

// Owns its text, because some of it is assembled from the error's details and numbers; views would
// dangle once fetch_words returned.
struct Words {
  std::string why, remedy;
};

// Picks the two halves that follow "{location}: ". The role of e.detail changes with the kind: for
// BadLocation it is the whole reason, for Tls or NoCaStore only the end of a phrase, so whoever
// fills it has to fit the sentence here.
Words fetch_words(const FetchError& e) {
  using enum FetchError::Kind;
  // Shared by the failures for which there is nothing particular to change on this machine, such
  // as a refused or dropped connection.
  const std::string retry = "try again later, or fetch the published directory another way and give it with --from DIR";
  switch (e.kind) {
    case System: {
      const ErrorName name = e.system;
      switch (name) {
        case Error::UnknownHostName: return {"the host name does not resolve", "check the network and its DNS, or the proxy variables"};
        case Error::ConnectionRefused: return {"the server refused the connection", retry};
        case Error::NetworkUnreachable: return {"the network cannot reach the server", "check the network, or set https_proxy to the proxy this network requires"};
        case Error::ConnectionTimedOut: return {"the server did not answer in time", retry};
        case Error::ConnectionResetByPeer: return {"the server dropped the connection", retry};
        // A system error without words of its own shows both the system's text and the error's
        // name, so it can still be looked up.
        default: return {"it cannot be read: " + system_text(e.system) + " (" + std::string(error_name(name)) + ")", retry};
      }
    }
    case BadLocation: return {e.detail, "give a directory, or an https://, http:// or file:// URL"};
    case NotFound: return {"it is not there", "check that the update URL names the directory that publish wrote"};
    case HttpStatus: return {"the server answered with status " + std::to_string(e.status), retry};
    // The remedy is not to retry: the same published file would be over the limit again.
    case TooLarge: return {"it is larger than the " + std::to_string(e.limit) + " bytes that are accepted", "tell the publisher: the published files do not match"};
    case Truncated: return {"the connection ended before all of it came", retry};
    case BadResponse: return {"the server's answer is not HTTP as it is written (" + e.detail + ")", retry};
    case TooManyRedirects: return {"the server redirects more than five times", "tell the publisher: the update URL loops"};
    case Tls: return {"the TLS connection failed in " + e.detail, retry};
    case Certificate: return {"the server's certificate is not accepted: " + e.detail, "check the system's clock and CA certificates, or set SSL_CERT_FILE to the CA bundle this network requires"};
    case NoCaStore: return {"no CA certificates were found in " + e.detail, "install the system's CA certificates (the ca-certificates package), or set SSL_CERT_FILE"};
    case TooSlow: return {"it came too slowly, and was given up after " + std::to_string(e.seconds) + " seconds", "try again on a faster network, set MENDRO_UPDATE_TIMEOUT to more seconds (the time a fetch may take grows with it), or fetch the published directory another way and give it with --from DIR"};
    case Proxy:
      // A status other than 0 means the proxy answered and refused the tunnel, and e.detail is
      // then what names the proxy. With status 0 the setting itself is at fault, and e.detail
      // completes "the proxy setting ...".
      if (e.status != 0) return {"the proxy that " + e.detail + " names refused the tunnel with status " + std::to_string(e.status), "check the proxy's address and credentials, or add the host to NO_PROXY"};
      return {"the proxy setting " + e.detail, "set the variable to http://HOST:PORT"};
  }
  // Reached only by a kind that the switch does not list, since each case above returns; without
  // it such a value would run off the end of the function.
  return {"it failed", retry};
}

} // namespace

// WORDS must stay a named variable until update_failed returns, which gets only views of its
// strings.
void fetch_failed(std::string_view location, const FetchError& error) {
  const Words words = fetch_words(error);
  update_failed(location, words.why, words.remedy);
}

namespace {

// "12.3" of BYTES in MB (10^6), one decimal.
std::string megabytes(std::uint64_t bytes) {
  // Adding half a tenth before the division rounds to the nearest tenth: 1'250'000 bytes give 13
  // and so "1.3", 1'249'999 give 12 and so "1.2". Rounding before the split also carries over:
  // 9'950'000 become "10.0".
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return std::string(DecimalText(tenths / 10).view()) + "." + std::string(DecimalText(tenths % 10).view());
}

} // namespace

// DONE must not exceed TOTAL, which keeps the filled part within the bar's width.
void download_progress(std::uint64_t done, std::uint64_t total) {
  constexpr int kWidth = 30;
  // A total of 0 counts as complete, which also avoids dividing by zero. The division rounds down,
  // so 999 of 1000 bytes show 99% and 100% appears only when everything has come.
  const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
  std::string bar(kWidth, ' ');
  // Rounds down as well: 3% fills no cell (90 / 100), 4% fills one and 50% fills 15.
  for (std::uint64_t i = 0; i < percent * kWidth / 100; ++i) bar[i] = '#';
  // Without a newline the next call's "\r" draws over this line. As DONE grows the text never gets
  // shorter, so nothing of the earlier one is left behind.
  write_message(Stream::Err, {"\r[", bar, "] ", DecimalText(percent).view(), "% ", megabytes(done), " of ",
                              megabytes(total), " MB"});
}

// Without this the next message would start on the bar's own row.
void download_progress_end() { write_message(Stream::Err, {"\n"}); }

} // namespace mendro::msg
