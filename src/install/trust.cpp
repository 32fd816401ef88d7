#include "install/trust.hpp"

#include <forward_list>
#include <vector>

#include "core/accounts.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/sys_path.hpp"

namespace mendro {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// One directory of the walk below the root: where its path ends in the walk's text, and whether
// it lies at or below the trusted directory.
struct Level {
  std::size_t path_end;
  bool trusted;
  bool open_to_others; // it and every directory above it let others search them
};

// A component still to walk. One of a link's target is never made: as with mkdir -p, a link
// whose target is missing is not a directory to make.
struct Pending {
  std::string_view name; // into the base's path or a kept link target
  bool of_link;
};

// PATH's components, pushed so that the first comes off the stack first.
void push_components(std::vector<Pending>& stack, std::string_view path, bool of_link) {
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    if (start < end) stack.push_back(Pending{path.substr(start, end - start), of_link});
    end = start;
  }
}

std::unexpected<Failure> walk_failure(Error error, std::string path) {
  Failure failed(error);
  failed.path = std::move(path);
  return std::unexpected(std::move(failed));
}

} // namespace

TrustRule trust_rule(const Environment& env, std::string_view application) {
  TrustRule rule{.user = effective_user(), .trusted_dir = {}, .trust_variable = trust_variable_name(application)};
  if (auto value = env.lookup(rule.trust_variable); value && !value->empty()) rule.trusted_dir = *value;
  return rule;
}

std::optional<Distrust> judge(const PathStatus& st, std::string_view path, const TrustRule& rule, bool directory) {
  // Decided first: a directory that passes, as nearly all do, costs no allocation.
  auto refuse = [&](Distrust::Reason reason) {
    return Distrust{.reason = reason,
                    .path = std::string(path),
                    .link = st.is_link(),
                    .owner = st.owner,
                    .group = st.group,
                    .mode = st.permissions(),
                    .trust_variable = rule.trust_variable};
  };
  if (!st.owned_by(rule.user) && !st.owned_by(kRoot)) {
    auto d = refuse(Distrust::Reason::OtherOwner);
    d.owner_name = user_name(st.owner);
    return d;
  }
  // A link's own mode means nothing, and a file's owner is what it is asked for.
  if (st.is_link() || !directory) return std::nullopt;
  // Where anybody may add entries, only root's sticky bit keeps them from each other's.
  if (st.sticky() && st.owned_by(kRoot)) return std::nullopt;
  if (st.writable_by_others()) return refuse(Distrust::Reason::OthersMayWrite);
  // The user database is read only for such a directory, which a umask of 002 makes.
  if (st.writable_by_group() && !is_private_group(st.group, rule.user)) {
    auto d = refuse(Distrust::Reason::GroupMayWrite);
    d.group_name = group_name(st.group);
    return d;
  }
  return std::nullopt;
}

std::optional<Distrust> judge_entry(const InstallDir& dir, const PathStatus& st, std::string_view path,
                                    bool directory) {
  if (dir.trust == nullptr || dir.below_trusted) return std::nullopt;
  return judge(st, path, *dir.trust, directory);
}

Outcome<> check_installation_directory(const InstallDir& dir) {
  if (dir.base_fd < 0) return {};
  auto st = status_at(dir.base_fd, dir.name.c_str(), /*follow=*/false);
  if (!st) return {};
  if (auto refused = judge_entry(dir, *st, dir.path, /*directory=*/true)) return refusal(std::move(*refused));
  return {};
}

namespace {

// One walk from the root's handle. Each directory is judged by a status call relative to that
// handle, from the root down: once a directory is judged, nobody but its owner (this user or root)
// can rename or replace what lies in it, so the path judged so far names the same directories
// until the walk ends. The base's own handle is then opened along that path and must be the very
// directory judged last; if it is not (its owner moved it meanwhile), the walk is taken again.
// Links are resolved here, never by the system, so every path handed to it is of directories.
Outcome<TrustedBase> walk_once(std::string_view base, const TrustRule& rule,
                               const std::optional<PathStatus>& trusted, bool& moved) {
  auto is_trusted = [&](const PathStatus& st) { return trusted && st.same_file(*trusted); };
  auto root = open_handle_at(kWorkingDirectory, "/");
  if (!root) return walk_failure(root.error(), "/");
  auto root_status = file_status(root->get());
  if (!root_status) return walk_failure(root_status.error(), "/");
  PathStatus st = *root_status;
  const bool root_trusted = is_trusted(st);
  const bool root_open = st.searchable_by_others();
  if (!root_trusted)
    if (auto refused = judge(st, "/", rule, /*directory=*/true)) return refusal(std::move(*refused));

  std::vector<Pending> pending;
  pending.reserve(16);
  push_components(pending, base, /*of_link=*/false);
  std::forward_list<std::string> targets; // of the links followed, which pending's names point into
  // The path walked so far, "/" and the names below the root; a NUL-terminated copy of it less the
  // "/" is what the calls relative to the root take.
  std::string walked;
  walked.reserve(base.size() + 1);
  std::vector<Level> levels; // one per directory below the root
  levels.reserve(16);
  auto relative = [&] { return walked.c_str() + 1; };
  auto at_level = [&] { return levels.empty() ? root_trusted : levels.back().trusted; };
  auto open_at_level = [&] { return levels.empty() ? root_open : levels.back().open_to_others; };
  PathStatus last = st;
  int links = 0;
  while (!pending.empty()) {
    const auto [component, of_link] = pending.back();
    pending.pop_back();
    if (component == ".") continue;
    if (component == "..") {
      if (!levels.empty()) levels.pop_back();
      walked.resize(levels.empty() ? 0 : levels.back().path_end);
      continue;
    }
    const std::size_t parent_end = walked.size();
    const bool parent_trusted = at_level();
    walked.append("/").append(component);
    if (component.size() > kMaxNameLength) return walk_failure(Error(Error::NameTooLong), walked);
    auto status = status_at(root->get(), relative(), /*follow=*/false);
    // Made only below a directory already judged, and judged itself once made.
    if (!status && status.error().is_missing() && !of_link) {
      if (auto made = make_directory_at(root->get(), relative()); !made) return walk_failure(made.error(), walked);
      status = status_at(root->get(), relative(), /*follow=*/false);
    }
    if (!status) return walk_failure(Error::of(SysOp::Open, status.error().code), walked);
    const bool let_through = parent_trusted || is_trusted(*status);
    if (!let_through)
      if (auto refused = judge(*status, walked, rule, /*directory=*/true)) return refusal(std::move(*refused));
    if (status->is_link()) {
      if (++links > kMaxLinks) return walk_failure(Error(Error::SymLinkLoop), walked);
      auto target = link_target_at(root->get(), relative());
      if (!target) return walk_failure(target.error(), walked);
      walked.resize(parent_end);
      const std::string& kept = targets.emplace_front(std::move(*target));
      if (kept.starts_with('/')) {
        levels.clear();
        walked.clear();
      }
      push_components(pending, kept, /*of_link=*/true);
      continue;
    }
    if (!status->is_directory()) return walk_failure(Error(Error::NotDir), walked);
    levels.push_back(Level{.path_end = walked.size(),
                           .trusted = let_through,
                           .open_to_others = open_at_level() && status->searchable_by_others()});
    last = *status;
  }
  if (walked.empty())
    return TrustedBase{.fd = std::move(*root), .below_trusted = root_trusted, .open_to_others = root_open};
  auto opened = open_directory_handle_at(root->get(), relative());
  if (!opened) return walk_failure(opened.error(), walked);
  auto opened_status = file_status(opened->get());
  if (!opened_status || !opened_status->same_file(last)) {
    moved = true;
    return walk_failure(Error(Error::FileBusy), walked);
  }
  return TrustedBase{.fd = std::move(*opened), .below_trusted = at_level(), .open_to_others = open_at_level()};
}

} // namespace

Outcome<TrustedBase> open_trusted_base(std::string_view base, const TrustRule& rule) {
  // The trusted directory is known by what it is, not by the path that names it.
  std::optional<PathStatus> trusted;
  if (rule.trusted_dir)
    if (auto sys = SysPath::from(*rule.trusted_dir))
      if (auto st = status_at(kWorkingDirectory, sys->c_str(), /*follow=*/true); st && st->is_directory())
        trusted = *st;
  for (int attempt = 0;; ++attempt) {
    bool moved = false;
    auto walked = walk_once(base, rule, trusted, moved);
    if (walked || !moved || attempt == 2) return walked;
  }
}

} // namespace mendro
