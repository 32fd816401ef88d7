// The loader an installed release runs on, made ready before the launch. An installation whose
// executables name the shared loader under /tmp depends on a file that a reboot or a cleaning of
// /tmp removes, and that whoever runs a launcher first afterwards deploys again as their own: when
// that file is missing, or is not this user's or root's, the installation is switched over, once,
// to a loader of its own, so that nobody else's run can break it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "install/layout.hpp"
#include "install/loader_image.hpp"
#include "report/failure.hpp"

namespace mendro {

struct ReadyLoader {
  // The installation's own loader, when its executables name that now rather than the path given.
  std::string own_path{};
  // Set on the run that switched the installation to its own loader: what stood at the shared path.
  std::optional<Problem> switched_from{};
};

// Deploys the loader at LOADER_PATH, the path the installation's executables name. When that is
// the shared DEFAULT_PATH and the file there cannot serve, the installation is switched to its own
// loader instead; should even that be impossible (an installation this user may not change), a
// missing shared file is deployed as before.
Outcome<ReadyLoader> ready_installed_loader(const InstallDir& dir, LoaderImage& image, std::string_view loader_path,
                                            std::string_view default_path);

// The switch itself, under a lock of its own, so that it works beside runtimes that hold the
// installation's lock shared and one launcher of the user switches at a time: the own loader
// first, then every executable that names DEFAULT_PATH, each written beside and renamed, flushed,
// and the record of the new path last. A run killed at any point leaves an installation whose
// executables name one loader or the other, both there, and which the next run switches to the
// end. True when this run switched; false when another launcher had done it meanwhile.
Outcome<bool> switch_to_own_loader(const InstallDir& dir, LoaderImage& image, std::string_view default_path);

} // namespace mendro
