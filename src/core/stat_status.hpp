// The system's status record as core hands it out (path_status.cpp makes it): for core's own files,
// which include path_status.hpp for the record itself.
#pragma once
#include <sys/stat.h>

namespace mendro {

struct PathStatus;
PathStatus status_of(const struct stat& st);

} // namespace mendro
