// Whose directories and files an installation relies on. Whoever may change a directory on the way
// to the base, or the installation's own files, decides what the launcher runs: so each of them
// must be this user's or root's, and a directory writable by nobody else (a sticky directory of
// root's, as /tmp, excepted: there nobody may rename or remove another's entries). A directory that
// the user's private group may write is the user's alone too. One directory, named by the trust
// variable, is let through whatever its owner and mode, with what lies below it: never implied.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/path_status.hpp"
#include "report/failure.hpp"
#include "core/error.hpp"
#include "install/layout.hpp"

namespace mendro {

struct TrustRule {
  std::uint32_t user = 0;               // the effective user
  std::optional<std::string_view> trusted_dir{}; // the trust variable's value, when set and not empty
  std::string trust_variable{};
};

TrustRule trust_rule(const Environment& env, std::string_view application);

// Why the directory (or, with DIRECTORY false, the file) of status ST at PATH is not to be relied
// on; nothing when it may be.
std::optional<Distrust> judge(const PathStatus& st, std::string_view path, const TrustRule& rule, bool directory);

// A handle on the base directory BASE (an absolute path), reached from the root's handle one
// directory at a time, each judged from the top down before the next is looked at, the handle
// then checked to be the directory judged last, so that what was judged is what is used; missing
// directories are made on the way (mode 0755), links are followed only when they are this user's
// or root's. The handle names the directory only: it is for calls relative to it. A failure is the
// refusal of a directory, or the system's error with the path it was met at.
struct TrustedBase {
  Fd fd;
  bool below_trusted = false;  // at or below the directory the trust variable names
  bool open_to_others = false; // every directory on the way, the base too, lets others search it
};
Outcome<TrustedBase> open_trusted_base(std::string_view base, const TrustRule& rule);

// The refusal of an entry of the installation (its directory, lock, metadata file, loader record)
// of status ST at PATH: it must be the user's or root's, a directory writable by nobody else.
// Nothing for an installation composed without the walk, or below the trusted directory.
std::optional<Distrust> judge_entry(const InstallDir& dir, const PathStatus& st, std::string_view path,
                                    bool directory);

// The installation directory, when it exists, judged as an entry: for a command that removes it.
Outcome<> check_installation_directory(const InstallDir& dir);

} // namespace mendro
