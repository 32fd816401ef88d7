#include "install/loader_choice.hpp"

#include <fcntl.h>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/interpreter_slot.hpp"
#include "install/loader.hpp"
#include "install/loader_record.hpp"

namespace mendro {

namespace {

Outcome<> deploy_runnable(const InstallDir& dir, LoaderImage& image, std::string_view path) {
  if (auto deployed = deploy_loader(image, path, loader_identity_path(dir)); !deployed) return deployed;
  return check_runs_programs(path);
}

} // namespace

std::string loader_identity_path(const InstallDir& dir) { return join_path({dir.path, kLoaderIdentityName}); }

std::string own_loader_path(const InstallDir& dir, std::string_view default_path) {
  return join_path({dir.path, default_path.substr(default_path.rfind('/') + 1)});
}

Result<std::string> installed_loader_path(const InstallDir& dir, std::string_view default_path) {
  auto opened = open_for_reading(join_path({dir.path, kLoaderRecordName}));
  if (!opened) {
    if (opened.error() == Error::FileNotFound) return std::string(default_path);
    return fail(opened.error());
  }
  return read_whole_file(opened->get(), kInterpreterSlotSize);
}

Outcome<std::string> choose_loader(const InstallDir& dir, LoaderImage& image, std::string_view default_path) {
  auto shared = deploy_runnable(dir, image, default_path);
  if (shared) return std::string(default_path);
  Failure why = std::move(shared.error());
  // A damaged image, or no memory to decode it, fails at every path alike.
  if (why.problems.empty() || why.problems.back().cause == Cause::LoaderDamaged) return std::unexpected(std::move(why));

  // The lines say what stood in the way at each path, the error name is the last one's.
  std::string own = own_loader_path(dir, default_path);
  if (own.size() >= kInterpreterSlotSize) {
    why.error = Error::NameTooLong;
    why.problems.push_back(Problem{Cause::SlotTooShort, Remedy::SetOverride, own});
    return std::unexpected(std::move(why));
  }
  auto deployed = deploy_runnable(dir, image, own);
  if (deployed) return own;
  why.error = deployed.error().error;
  for (auto& problem : deployed.error().problems) why.problems.push_back(std::move(problem));
  return std::unexpected(std::move(why));
}

Result<> write_loader_record(const InstallDir& dir, std::string_view loader_path) {
  auto file = MENDRO_TRY(create_file(join_path({dir.path, kLoaderRecordName}), 0644, {.truncate = true}));
  return write_all(file.get(), loader_path);
}

} // namespace mendro
