// Where an installation's loader lives: the shared file under /tmp when it can serve this user,
// otherwise a file of the installation's own. An installation made with the second records the
// path in a small file (the loader path record), so that later runs deploy the loader where its
// executables look for it.
#pragma once
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "install/layout.hpp"
#include "install/loader_image.hpp"
#include "report/failure.hpp"

namespace mendro {

// The path the installation's executables name: the record's text, or the default path when the
// installation has no record (one failed open on a warm run). A record of another user's, which
// would choose the program interpreter, is refused.
Outcome<std::string> installed_loader_path(const InstallDir& dir, std::string_view default_path);

// For a new installation: deploys the loader at the default path when the file there can serve
// this user from a file system that runs programs, else at the installation's own path. Returns
// the path deployed to, or what stood in the way at each (a damaged image stops at once).
Outcome<std::string> choose_loader(const InstallDir& dir, LoaderImage& image, std::string_view default_path);

// A deployment that failed so that no other path would serve (a damaged image, or no memory to
// decode it), rather than because of the path.
bool fails_at_every_path(const Failure& failure);

// Writes the record of a loader path other than the default one.
Result<> write_loader_path_record(const InstallDir& dir, std::string_view loader_path);

} // namespace mendro
