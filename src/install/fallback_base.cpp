#include "install/fallback_base.hpp"

#include "core/decimal.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/sys_path.hpp"
#include "install/layout.hpp"

namespace mendro {

namespace {

// The variables that name the places: a login's own runtime directory, the temporary directory.
constexpr std::string_view kRuntimeDirVariable = "XDG_RUNTIME_DIR";
constexpr std::string_view kTempDirVariable = "TMPDIR";
constexpr std::string_view kTempDir = "/tmp";

// A value that names a directory from the root; anything else is not taken as a place.
std::optional<std::string_view> absolute_value(const Environment& env, std::string_view name) {
  auto value = env.lookup(name);
  if (value && value->starts_with('/')) return value;
  return std::nullopt;
}

} // namespace

bool may_fall_back(const std::vector<Problem>& problems) {
  if (problems.empty()) return false;
  switch (problems.front().cause) {
    case Cause::DirectoryMissing:
    case Cause::ReadOnly:
    case Cause::NotWritable:
    case Cause::NotADirectory: return true;
    default: return false;
  }
}

std::vector<std::string> fallback_bases(const Environment& env, std::uint32_t uid) {
  std::vector<std::string> bases;
  if (auto runtime = absolute_value(env, kRuntimeDirVariable))
    bases.push_back(join_path({*runtime, layout::kBaseDirName}));
  const std::string_view tmp = absolute_value(env, kTempDirVariable).value_or(kTempDir);
  std::string own(layout::kFallbackDirPrefix);
  own.append(DecimalText(uid).view());
  bases.push_back(join_path({tmp, own, layout::kBaseDirName}));
  return bases;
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
