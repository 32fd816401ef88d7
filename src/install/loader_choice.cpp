#include "install/loader_choice.hpp"

#include "core/accounts.hpp"
#include "core/file_beside.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "format/interpreter_slot.hpp"
#include "install/loader.hpp"
#include "install/trust.hpp"

namespace mendro {

namespace {

Outcome<> deploy_runnable(const InstallDir& dir, LoaderImage& image, std::string_view path) {
  MENDRO_TRYV(deploy_loader(image, path, loader_identity_path(dir)));
  // When it can't be told whether programs run there, the path is accepted: just a definite no
  // counts as a failure.
  if (!allows_programs(path).value_or(true))
    return failure(Error::AccessDenied, Problem{Cause::NoExec, Remedy::SetOverride, std::string(path)});
  return {};
}

} // namespace

bool fails_at_every_path(const Failure& failure) {
  if (failure.problems.empty()) return true;
  const Cause cause = failure.problems.back().cause;
  return cause == Cause::LoaderDamaged || cause == Cause::NoMemory;
}

Outcome<std::string> installed_loader_path(const InstallDir& dir, std::string_view default_path) {
  const std::string record = loader_path_record(dir);
  auto opened = open_for_reading(record);
  if (!opened) {
    if (opened.error() == Error::FileNotFound) return std::string(default_path);
    return failure(opened.error());
  }
  if (auto st = file_status(opened->get()))
    if (auto refused = judge_entry(dir, *st, record, /*directory=*/false)) return refusal(std::move(*refused));
  return MENDRO_TRY(read_whole_file(opened->get(), kInterpreterSlotSize));
}

Outcome<std::string> choose_loader(const InstallDir& dir, LoaderImage& image, std::string_view default_path) {
  // Root's installation in a base named for others to run never names the shared file: after a
  // cleaning of /tmp, whoever runs first would put it back as their own, and the others could
  // neither trust it nor change root's installation to a loader of its own.
  if (effective_user() == 0 && dir.for_others) {
    std::string own = own_loader_path(dir, default_path);
    if (own.size() < kInterpreterSlotSize && deploy_runnable(dir, image, own)) return own;
  }
  auto shared = deploy_runnable(dir, image, default_path);
  if (shared) return std::string(default_path);
  if (fails_at_every_path(shared.error())) return std::unexpected(std::move(shared.error()));
  std::vector<Problem> problems = std::move(shared.error().problems);

  // The lines say what stood in the way at each path, the error name is the last one's.
  std::string own = own_loader_path(dir, default_path);
  if (own.size() >= kInterpreterSlotSize) {
    problems.push_back(Problem{Cause::SlotTooShort, Remedy::SetOverride, std::move(own)});
    return failure(Error::NameTooLong, std::move(problems));
  }
  auto deployed = deploy_runnable(dir, image, own);
  if (deployed) return own;
  for (auto& problem : deployed.error().problems) problems.push_back(std::move(problem));
  return failure(deployed.error().error, std::move(problems));
}

Result<> write_loader_path_record(const InstallDir& dir, std::string_view loader_path) {
  // Written beside and renamed, its bytes on the disk first: a record that is there is whole, also
  // after a crash, since it decides the interpreter every later run deploys. Its mode is exact: every
  // user of a shared installation reads it, whatever umask the run that wrote it had.
  const std::string record = loader_path_record(dir);
  auto target = MENDRO_TRY(SysPath::from(record));
  const std::string prefix = temp_prefix(record);
  return replace_beside(target, {prefix, layout::kTempDigits}, loader_path,
                                {.mode = 0644,
                                 .exact_mode = 0644,
                                 .leftovers = FileBeside::Leftovers::OwnUnlocked,
                                 .euid = effective_user(),
                                 .sync = true,
                                 .locked = true});
}

} // namespace mendro
