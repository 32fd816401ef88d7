// The update manifest: what `mendro-pack publish` writes into the published directory beside the
// launchers, and what a launcher checks before it installs one of them. One compact JSON object,
// members in this order (launchers pass over members they do not know):
//   {"app":"quarn_cli","version":"0.2.0","channel":"stable","sequence":1767225600,
//    "published":1767225600,"expires":1769817600,
//    "targets":{"aarch64-linux":{"file":"quarn_cli-aarch64-linux","size":15893512,"sha256":"..."},
//               "x86_64-linux":{...}},
//    "keys":["RWQ..."]}
// sequence never goes down from one publish to the next; published and expires are seconds since
// the epoch; targets are in the order of their names; keys are the update keys the published
// launchers embed, so that a new key is announced in signed bytes. manifest.json.minisig signs it,
// and its trusted comment repeats app, version, channel and sequence:
//   timestamp:1767225600<TAB>file:manifest.json<TAB>app:quarn_cli<TAB>version:0.2.0<TAB>channel:stable<TAB>sequence:1767225600
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/minisign.hpp"
#include "format/read_error.hpp"

namespace mendro {

// The files of a published directory besides the launchers.
namespace published {
inline constexpr std::string_view kManifest = "manifest.json";
inline constexpr std::string_view kManifestSignature = "manifest.json.minisig";
inline constexpr std::string_view kChecksums = "SHA256SUMS";
inline constexpr std::string_view kInstaller = "install.sh";
} // namespace published

// The most of a manifest a launcher reads.
inline constexpr std::size_t kMaxManifestSize = 64 * 1024;

struct ManifestTarget {
  std::string target; // "x86_64-linux"
  std::string file;   // a file of the published directory
  std::uint64_t size = 0;
  std::string sha256; // 64 lower-case hexadecimal digits
};

struct Manifest {
  std::string app;
  std::string version;
  std::string channel;
  std::uint64_t sequence = 0;
  std::uint64_t published = 0;
  std::uint64_t expires = 0;
  std::vector<ManifestTarget> targets;
  std::vector<minisign::PublicKey> keys;
};

// The name a launcher of APP for TARGET is published under: "quarn_cli-x86_64-linux".
std::string published_launcher_name(std::string_view app, std::string_view target);

// A name a manifest may give a file: 1 to 255 letters, digits, ".", "_", "+" or "-", not starting with
// ".", so that it names a file of the published directory and nothing else, as a path or in a URL.
bool is_published_file_name(std::string_view name);

// The manifest's text, compact, members in the order above (targets sorted by name).
std::string manifest_text(const Manifest& manifest);

// Reads a manifest of at most kMaxManifestSize bytes strictly: every member above there once and of
// its form: app without control characters, version a semantic version, channel a channel's name,
// expires after published, at least one target, each with a published file name, a size of at least
// one byte and a digest, and 1 to kMaxUpdateKeys keys (read_error.hpp names the failures).
ReadResult<Manifest> read_manifest(std::string_view text);

// The entry for TARGET; nullptr when the manifest has none.
const ManifestTarget* find_manifest_target(const Manifest& manifest, std::string_view target);

// Whether the manifest has expired at NOW (seconds since the epoch): at its expiry and after.
inline bool has_expired(const Manifest& manifest, std::uint64_t now) { return now >= manifest.expires; }

// The trusted comment that publish signs the manifest with.
std::string manifest_trusted_comment(const Manifest& manifest);

// The first of "app", "version", "channel" and "sequence" that TRUSTED_COMMENT does not give once
// (as a tab-separated "NAME:VALUE") with the manifest's value; empty when all four agree. Its other
// fields (minisign's timestamp and file, say) do not count.
std::string_view trusted_comment_disagreement(std::string_view trusted_comment, const Manifest& manifest);

// A manifest whose signature verified, and what it was verified with.
struct SignedManifest {
  Manifest manifest;
  minisign::PublicKey signer;
  minisign::SignatureFile signature;
};

// Why a manifest and its signature were refused, in the order they are checked.
struct ManifestRefusal {
  enum class Step : std::uint8_t {
    TooLarge,       // the manifest is over kMaxManifestSize
    Signature,      // the signature file does not read, or does not verify (signature_problem)
    Manifest,       // the signed text does not read as a manifest (manifest_error)
    TrustedComment, // the trusted comment disagrees with the manifest (member)
  };
  Step step = Step::TooLarge;
  minisign::Problem signature_problem = minisign::Problem::Malformed;
  minisign::KeyId key_id{}; // the key the signature names, when it reads
  ReadError manifest_error{.error = Error::SyntaxError, .member = {}};
  std::string_view member{};
};

// Checks MANIFEST_BYTES and the text of its .minisig file against KEYS, in this order, so that only
// signed bytes are ever read as a manifest: the size; the signature file; its signature by one of
// KEYS over the bytes and its trusted comment; the manifest; the trusted comment's agreement with it.
std::expected<SignedManifest, ManifestRefusal> open_signed_manifest(std::string_view manifest_bytes,
                                                                    std::string_view signature_text,
                                                                    std::span<const minisign::PublicKey> keys);

// Whether a launcher whose update keys are RUNNING takes a file that embeds NEW_KEYS, offered by
// MANIFEST, which one of RUNNING signed: each new key must be one of RUNNING or announced in the
// manifest's keys.
bool accepts_new_keys(std::span<const minisign::PublicKey> running, const Manifest& manifest,
                      std::span<const minisign::PublicKey> new_keys);

} // namespace mendro
