// The user and group database of the local files (/etc/passwd, /etc/group), read only where a
// message or a judgement needs it: never on a run that has no reason to ask.
#pragma once
#include <sys/types.h>

#include <string>

namespace mendro {

// The user this process acts as.
uid_t effective_user();

// The name of the user or group with that number; empty when the file does not list it.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// Whether GID is the private group of the user UID: that user's primary group, named as the user,
// with no member listed but that user and nobody else's primary group. Such a group may write what
// its user may without giving anybody else a say.
bool is_private_group(gid_t gid, uid_t uid);

} // namespace mendro
