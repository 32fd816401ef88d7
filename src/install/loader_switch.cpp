#include "install/loader_switch.hpp"

#include "core/directories.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/interpreter_slot.hpp"
#include "install/interpreter_paths.hpp"
#include "install/loader.hpp"
#include "install/loader_choice.hpp"
#include "install/trust.hpp"

namespace mendro {

namespace {

std::unexpected<Failure> cannot_change(Error error, const InstallDir& dir) {
  return failure(error, Problem{creation_cause(error), Remedy::SetOverride, dir.path});
}

// Everything written so far on the disk, before the record names the new loader.
Result<> flush(const InstallDir& dir) {
  auto sys = MENDRO_TRY(SysPath::from(dir.path));
  auto opened = MENDRO_TRY(open_directory(sys));
  return sync_file_system(opened.get());
}

} // namespace

Outcome<bool> switch_to_own_loader(const InstallDir& dir, LoaderImage& image, std::string_view default_path) {
  const std::string own = own_loader_path(dir, default_path);
  if (own.size() >= kInterpreterSlotSize)
    return failure(Error::NameTooLong, Problem{Cause::SlotTooShort, Remedy::SetOverride, own});
  // Without a lock (a file system that has none) the switch goes on unprotected: each step is
  // whole on its own, so two switching at once write the same files twice.
  const std::string lock_path = loader_switch_lock_path(dir);
  FileLock lock;
  if (auto sys = SysPath::from(lock_path)) lock = lock_file(*sys, LockKind::Exclusive, LockWait::Wait, true);
  if (lock.fd)
    if (auto refused = judge_entry(dir, lock.status, lock_path, /*directory=*/false))
      return refusal(std::move(*refused));
  // Another launcher may have switched while this one waited.
  auto recorded = MENDRO_TRY(installed_loader_path(dir, default_path));
  MENDRO_TRYV(deploy_loader(image, own, loader_identity_path(dir), Remedy::SetOverride));
  if (recorded == own) return false;
  // The loader they will name is in place before the first executable names it.
  if (auto rewritten = point_executables_at(dir.path, default_path, own); !rewritten)
    return cannot_change(rewritten.error(), dir);
  if (auto flushed = flush(dir); !flushed) return cannot_change(flushed.error(), dir);
  if (auto written = write_loader_path_record(dir, own); !written) return cannot_change(written.error(), dir);
  return true;
}

Outcome<ReadyLoader> ready_installed_loader(const InstallDir& dir, LoaderImage& image, std::string_view loader_path,
                                            std::string_view default_path) {
  const std::string identity = loader_identity_path(dir);
  if (loader_path != default_path) {
    MENDRO_TRYV(deploy_loader(image, loader_path, identity, Remedy::Reinstall));
    return ReadyLoader{};
  }
  auto shared = deploy_loader(image, default_path, identity, Remedy::Reinstall, WhenMissing::Report);
  if (shared) return ReadyLoader{};
  Failure why = std::move(shared.error());
  if (fails_at_every_path(why)) return std::unexpected(std::move(why));

  auto switched = switch_to_own_loader(dir, image, default_path);
  if (switched) {
    ReadyLoader ready{.own_path = own_loader_path(dir, default_path)};
    if (*switched) ready.switched_from = why.problems.back();
    return ready;
  }
  // An installation this user may not change (root's, in a base root shared) runs on a shared file
  // put back as before.
  if (why.error == Error::FileNotFound && deploy_loader(image, default_path, identity, Remedy::Reinstall))
    return ReadyLoader{};
  // A refusal says all in its own line. Otherwise the lines say what stood in the way at each
  // path, and the error name is the switch's.
  if (switched.error().lead != Failure::Lead::ErrorName) return std::unexpected(std::move(switched.error()));
  for (auto& problem : switched.error().problems) why.problems.push_back(std::move(problem));
  why.error = switched.error().error;
  return std::unexpected(std::move(why));
}

} // namespace mendro
