// Where a release is installed when the variables name no base that serves: no HOME (cron, a
// service without one, a container run as a user id with no account), or one this user may not
// write (HOME=/, a read-only home). The places are this user's own: $XDG_RUNTIME_DIR, then a
// directory of mode 0700 named for the user id under ${TMPDIR:-/tmp}. Each passes the same trust
// walk as any base, so a name that another user took first is refused, in the line that names the
// override variable. Neither lasts (a logout or a reboot empties them): the run that installs
// there says so, and how to choose a lasting place.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "report/messages.hpp"

namespace mendro {

// Whether a base failed as PROBLEMS say in a way that lets the installation go elsewhere: the base
// is missing and cannot be made, or this user may not write it. A full disk or a failing one is
// said instead.
bool may_fall_back(const std::vector<Problem>& problems);

// The fallback bases for the user UID, in the order they are tried.
std::vector<std::string> fallback_bases(const Environment& env, std::uint32_t uid);

} // namespace mendro
