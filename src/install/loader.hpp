// Deploying the dynamic loader that the runtime's executables name as their interpreter.
#pragma once
#include <string_view>

#include "core/error.hpp"

namespace mendro {

// Makes sure loader_path holds exactly image: an acceptable file (regular, not a link, owned by us
// or the superuser, not writable by group or others, same bytes) is left alone; otherwise the file
// is written under a temporary name and renamed into place. Nothing there and no way to create it
// is not an error (the runtime's start reports it later).
Result<> deploy_loader(std::string_view image, std::string_view loader_path);

} // namespace mendro
