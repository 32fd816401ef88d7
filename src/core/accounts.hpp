// The user and group database of the local files (/etc/passwd, /etc/group), read only where a
// message or a judgement needs it: never on a run that has no reason to ask.
#pragma once
#include <cstdint>
#include <string>

namespace mendro {

// The user this process acts as.
// The superuser's number.
inline constexpr std::uint32_t kRoot = 0;

std::uint32_t effective_user();

// The name of the user or group with that number; empty when the file does not list it.
std::string user_name(std::uint32_t uid);
std::string group_name(std::uint32_t gid);

// Whether GID is the private group of the user UID: that user's primary group, named as the user,
// with no member listed but that user and nobody else's primary group. Such a group may write what
// its user may without giving anybody else a say.
bool is_private_group(std::uint32_t gid, std::uint32_t uid);

} // namespace mendro
