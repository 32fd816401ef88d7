// The system's status record as core hands it out: for core's own files only.
#pragma once
#include <sys/stat.h>

#include "core/path_status.hpp"

namespace mendro {

PathStatus status_of(const struct stat& st);

} // namespace mendro
