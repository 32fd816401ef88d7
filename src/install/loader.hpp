// Deploying the dynamic loader that the runtime's executables name as their interpreter.
#pragma once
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
Outcome<> deploy_loader(LoaderImage& image, std::string_view loader_path, std::string_view identity_record = {},
                        Remedy remedy = Remedy::SetOverride);

} // namespace mendro
