// Deploying the dynamic loader that the runtime's executables name as their interpreter.
#pragma once
#include <expected>
#include <string_view>

#include "core/error.hpp"
#include "core/messages.hpp"

namespace mendro {

// Makes sure loader_path holds exactly image: an acceptable file (regular, not a link, owned by us
// or the superuser, not writable by group or others, same bytes) is left alone; otherwise the
// image, once its SHA-256 is found to match the digest in the path's name, is written under a
// temporary name beside it and renamed into place. Temporary files of the same name that a killed
// run of this user left behind are removed on the way.
std::expected<void, Problem> deploy_loader(std::string_view image, std::string_view loader_path);

// NoExec when the file system holding path does not allow running programs.
std::expected<void, Problem> check_runs_programs(std::string_view path);

} // namespace mendro
