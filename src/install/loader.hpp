// Deploying the dynamic loader that the runtime's executables name as their interpreter.
#pragma once
#include <cstdint>
#include <string_view>

#include "install/loader_image.hpp"
#include "report/failure.hpp"

namespace mendro {

// Makes sure loader_path holds exactly image: an acceptable file (regular, not a link, owned by us
// or the superuser, not writable by group or others, same bytes) is left alone; otherwise the
// image, once its SHA-256 is found to match the digest in the path's name, is written under a
// temporary name beside it and renamed into place. Temporary files of the same name that a killed
// run of this user left behind are removed on the way.
// IDENTITY_RECORD, when given, is the installation's record of the file as its last full
// comparison found it (install/loader_identity.hpp): the bytes are compared only when the file is
// not the one it names, and the record is renewed after such a comparison. Type, owner and mode
// are checked on every run. REMEDY is what the line about a path that cannot serve tells the user.
// WHEN_MISSING says whether nothing at the path is made the loader or reported (FileNotFound, with
// the line that says the interpreter is missing): an installation that names the shared loader
// does not make itself hang on a file that it would own only until the next reboot.
enum class WhenMissing : std::uint8_t { Deploy, Report };
Outcome<> deploy_loader(LoaderImage& image, std::string_view loader_path, std::string_view identity_record = {},
                        Remedy remedy = Remedy::SetOverride, WhenMissing when_missing = WhenMissing::Deploy);

} // namespace mendro
