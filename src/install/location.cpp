#include "install/location.hpp"

#include <new>

#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "install/fallback_base.hpp"

namespace mendro {

namespace {

// A relative base is taken against the working directory once, so that every path built from it
// (the runtime's among them, which must be absolute) names the same place.
std::string absolute(std::string path) {
  if (path.starts_with('/')) return path;
  const auto cwd = working_directory();
  if (!cwd) return path;
  return join_path({*cwd, path});
}

} // namespace

std::unexpected<Failure> install_guidance(std::vector<Problem> problems) {
  Failure guidance(Error::AppDataDirUnavailable, Failure::Lead::Guidance);
  guidance.problems = std::move(problems);
  return std::unexpected(std::move(guidance));
}

std::string install_dir_name(std::string_view application, const ReleaseMetadata& metadata) {
  std::string name;
  name.reserve(application.size() + layout::kErtsInfix.size() + metadata.erts_version.size() +
               layout::kAppVersionInfix.size() + metadata.app_version.size());
  name.append(application)
      .append(layout::kErtsInfix)
      .append(metadata.erts_version)
      .append(layout::kAppVersionInfix)
      .append(metadata.app_version);
  return name;
}

Outcome<InstallBase> resolve_install_base(const Environment& env, std::string_view variable) {
  if (auto value = env.lookup(variable))
    return InstallBase{.path = absolute(join_path({*value, layout::kBaseDirName})), .override_value = *value};
  if (auto xdg = env.lookup("XDG_DATA_HOME"); xdg && !xdg->empty())
    return InstallBase{.path = absolute(join_path({*xdg, layout::kBaseDirName})), .override_value = {}};
  if (auto home = env.lookup("HOME"))
    return InstallBase{.path = absolute(join_path({*home, layout::kHomeDataDir, layout::kBaseDirName})),
                       .override_value = {}};
  return InstallBase{.path = {}, .override_value = {}};
}

Outcome<InstallPlace> make_install_base(const InstallBase& base, std::string_view application,
                                        const ReleaseMetadata& metadata, const TrustRule& rule) {
  // Memory that runs out on the walk is that, not a base to be chosen otherwise.
  Outcome<TrustedBase> walked = TrustedBase{};
  try {
    walked = open_trusted_base(base.path, rule);
  } catch (const std::bad_alloc&) {
    return failure(Error::OutOfMemory);
  }
  if (!walked) {
    if (walked.error().lead == Failure::Lead::Untrusted) return std::unexpected(std::move(walked.error()));
    return install_guidance({Problem{creation_cause(walked.error().error), Remedy::SetOverride, base.path}});
  }
  InstallPlace place{.dir = install_dir_at(base.path, install_dir_name(application, metadata)),
                     .base = std::move(*walked)};
  place.dir.base_fd = place.base.fd.get();
  place.dir.trust = &rule;
  place.dir.below_trusted = place.base.below_trusted;
  place.dir.for_others = base.override_value.has_value() && place.base.open_to_others;
  return place;
}

Outcome<InstallPlace> place_installation(InstallBase& base, const Environment& env, std::string_view application,
                                         const ReleaseMetadata& metadata, const TrustRule& rule) {
  if (base.path.empty())
    return place_in_fallback(base, {Problem{Cause::NoBaseVariable, Remedy::SetOverride, {}}}, env, application,
                             metadata, rule);
  auto placed = make_install_base(base, application, metadata, rule);
  // An explicit choice that fails is said, never replaced by another place.
  if (placed || base.override_value || placed.error().lead != Failure::Lead::Guidance ||
      !may_fall_back(placed.error().problems))
    return placed;
  return place_in_fallback(base, std::move(placed.error().problems), env, application, metadata, rule);
}

Outcome<> make_installation_directory(const InstallDir& dir) {
  if (dir.base_fd < 0) {
    MENDRO_TRYV(make_parents(dir.path));
    return {};
  }
  // On the base's handle: one status call on a warm run, and never through a link.
  auto st = status_at(dir.base_fd, dir.name.c_str(), /*follow=*/false);
  if (!st && st.error().is_missing()) {
    MENDRO_TRYV(make_directory_at(dir.base_fd, dir.name.c_str()));
    st = status_at(dir.base_fd, dir.name.c_str(), /*follow=*/false);
  }
  MENDRO_TRYV(st);
  if (auto refused = judge_entry(dir, *st, dir.path, /*directory=*/true)) return refusal(std::move(*refused));
  if (!st->is_directory()) return failure(Error::NotDir);
  return {};
}

Result<Presence> check_installed(std::string_view metadata_path) {
  const bool exists = MENDRO_TRY(path_exists(metadata_path));
  return exists ? Presence::Installed : Presence::Missing;
}

Result<Presence> check_installed(const InstallDir& dir) {
  if (dir.base_fd < 0) return check_installed(dir.metadata_path);
  if (dir.metadata_path.size() > kMaxSysPath) return fail(Error::NameTooLong);
  auto st = status_at(dir.base_fd, dir.below_base(dir.metadata_path), /*follow=*/true);
  if (!st) {
    if (st.error().is_missing(/*on_the_way=*/true)) return Presence::Missing;
    return fail(st.error());
  }
  return judge_entry(dir, *st, dir.metadata_path, /*directory=*/false) ? Presence::Foreign : Presence::Installed;
}

std::unexpected<Failure> foreign_metadata(const InstallDir& dir) {
  auto st = status_at(dir.base_fd, dir.below_base(dir.metadata_path), /*follow=*/true);
  std::optional<Distrust> refused;
  if (st) refused = judge_entry(dir, *st, dir.metadata_path, /*directory=*/false);
  if (!refused) return failure(Error::AccessDenied);
  return refusal(std::move(*refused));
}

Outcome<InstallPlace> place_in_fallback(InstallBase& base, std::vector<Problem> why, const Environment& env,
                                        std::string_view application, const ReleaseMetadata& metadata,
                                        const TrustRule& rule) {
  const std::vector<std::string> candidates = fallback_bases(env, rule.user);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool under_tmp = i + 1 == candidates.size();
    base = InstallBase{.path = candidates[i], .override_value = {}};
    if (under_tmp) {
      // Made for this user alone before the walk judges it, which would make it open to all to read.
      // One that is there already is judged as it is: another user's is refused.
      const std::string_view own = std::string_view(base.path).substr(0, base.path.rfind('/'));
      if (auto sys = SysPath::from(own)) (void)make_owner_only_directory(sys->c_str());
    }
    auto placed = make_install_base(base, application, metadata, rule);
    if (!placed) {
      if (placed.error().lead == Failure::Lead::Guidance) {
        for (auto& problem : placed.error().problems) why.push_back(std::move(problem));
        continue;
      }
      // XDG_RUNTIME_DIR naming someone else's directory (a login's, kept by su) is not this
      // user's place, and nothing of it is used; the name under /tmp is this user's alone.
      if (placed.error().lead == Failure::Lead::Untrusted && !under_tmp) continue;
      return placed;
    }
    if (!allows_programs(base.path).value_or(true)) {
      why.push_back(Problem{Cause::NoExec, Remedy::SetOverride, base.path});
      continue;
    }
    placed->instead_of = std::move(why.front());
    return placed;
  }
  return install_guidance(std::move(why));
}

} // namespace mendro
