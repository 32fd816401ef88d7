#include "install/fallback_base.hpp"

#include "core/decimal.hpp"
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

} // namespace mendro
