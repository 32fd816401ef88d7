#include "install/trust.hpp"

#include <fcntl.h>

#include <climits>
#include <cerrno>
#include <forward_list>
#include <vector>

#include "core/accounts.hpp"
#include "core/directories.hpp"
#include "core/sys_path.hpp"
#include "install/location.hpp"

namespace mendro {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// One directory of the walk: its handle, where its path ends in the walk's text, and whether it
// lies at or below the trusted directory.
struct Level {
  Fd fd;
  std::size_t path_end;
  bool trusted;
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

std::unexpected<BaseWalkFailure> walk_failure(SysError error, std::string path) {
  return std::unexpected(BaseWalkFailure{.distrust = {}, .error = error, .path = std::move(path)});
}

std::unexpected<BaseWalkFailure> walk_refusal(Distrust distrust) {
  return std::unexpected(BaseWalkFailure{.distrust = std::move(distrust)});
}

} // namespace

std::string trust_variable_name(std::string_view application) {
  std::string name = override_variable_name(application);
  name.resize(name.size() - std::string_view("_INSTALL_DIR").size());
  return name.append("_TRUSTED_DIR");
}

TrustRule trust_rule(const Environment& env, std::string_view application) {
  TrustRule rule{.user = effective_user(), .trusted_dir = {}, .trust_variable = trust_variable_name(application)};
  if (auto value = env.lookup(rule.trust_variable); value && !value->empty()) rule.trusted_dir = *value;
  return rule;
}

std::optional<Distrust> judge(const struct stat& st, std::string_view path, const TrustRule& rule, bool directory) {
  // Decided first: a directory that passes, as nearly all do, costs no allocation.
  auto refuse = [&](Distrust::Reason reason) {
    return Distrust{.reason = reason,
                    .path = std::string(path),
                    .link = S_ISLNK(st.st_mode),
                    .owner = st.st_uid,
                    .group = st.st_gid,
                    .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
                    .trust_variable = rule.trust_variable};
  };
  if (st.st_uid != rule.user && st.st_uid != 0) {
    auto d = refuse(Distrust::Reason::OtherOwner);
    d.owner_name = user_name(st.st_uid);
    return d;
  }
  // A link's own mode means nothing, and a file's owner is what it is asked for.
  if (S_ISLNK(st.st_mode) || !directory) return std::nullopt;
  // Where anybody may add entries, only root's sticky bit keeps them from each other's.
  if ((st.st_mode & S_ISVTX) != 0 && st.st_uid == 0) return std::nullopt;
  if ((st.st_mode & S_IWOTH) != 0) return refuse(Distrust::Reason::OthersMayWrite);
  // The user database is read only for such a directory, which a umask of 002 makes.
  if ((st.st_mode & S_IWGRP) != 0 && !is_private_group(st.st_gid, rule.user)) {
    auto d = refuse(Distrust::Reason::GroupMayWrite);
    d.group_name = group_name(st.st_gid);
    return d;
  }
  return std::nullopt;
}

std::optional<Distrust> judge_entry(const InstallDir& dir, const struct stat& st, std::string_view path,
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

std::expected<TrustedBase, BaseWalkFailure> open_trusted_base(std::string_view base, const TrustRule& rule) {
  // The trusted directory is known by what it is, not by the path that names it.
  std::optional<struct stat> trusted;
  if (rule.trusted_dir)
    if (auto sys = SysPath::from(*rule.trusted_dir))
      if (auto st = status_at(AT_FDCWD, sys->c_str(), /*follow=*/true); st && S_ISDIR(st->st_mode)) trusted = *st;
  auto is_trusted = [&](const struct stat& st) {
    return trusted && st.st_dev == trusted->st_dev && st.st_ino == trusted->st_ino;
  };

  std::vector<Pending> pending;
  pending.reserve(16);
  push_components(pending, base, /*of_link=*/false);
  std::forward_list<std::string> targets; // of the links followed, which pending's names point into
  std::string walked;              // the path of the innermost directory so far; empty for the root
  walked.reserve(base.size());
  char name[NAME_MAX + 1];         // the component, NUL-terminated for the system
  std::vector<Level> levels;
  levels.reserve(16);
  auto enter_root = [&]() -> std::optional<BaseWalkFailure> {
    levels.clear();
    walked.clear();
    auto root = open_handle_at(AT_FDCWD, "/");
    if (!root) return BaseWalkFailure{.distrust = {}, .error = root.error(), .path = "/"};
    auto st = status_at(root->get(), "", false);
    if (!st) return BaseWalkFailure{.distrust = {}, .error = st.error(), .path = "/"};
    const bool let_through = is_trusted(*st);
    if (!let_through)
      if (auto refused = judge(*st, "/", rule, true)) return BaseWalkFailure{.distrust = std::move(refused)};
    levels.push_back(Level{.fd = std::move(*root), .path_end = 0, .trusted = let_through});
    return std::nullopt;
  };
  if (auto failed = enter_root()) return std::unexpected(std::move(*failed));

  int links = 0;
  while (!pending.empty()) {
    const auto [component, of_link] = pending.back();
    pending.pop_back();
    if (component == ".") continue;
    if (component == "..") {
      if (levels.size() > 1) levels.pop_back();
      walked.resize(levels.back().path_end);
      continue;
    }
    const std::size_t parent_end = walked.size();
    walked.append("/").append(component);
    auto path = [&] { return walked; };
    if (component.size() > NAME_MAX) return walk_failure(SysError::named(Error::NameTooLong), path());
    component.copy(name, component.size());
    name[component.size()] = '\0';
    const Level& parent = levels.back();
    auto opened = open_handle_at(parent.fd.get(), name);
    // Made only below a directory already judged, and judged itself once made.
    if (!opened && opened.error().code == ENOENT && !of_link) {
      if (auto made = make_directory_at(parent.fd.get(), name); !made) return walk_failure(made.error(), path());
      opened = open_handle_at(parent.fd.get(), name);
    }
    if (!opened) return walk_failure(opened.error(), path());
    auto st = status_at(opened->get(), "", false);
    if (!st) return walk_failure(st.error(), path());
    const bool let_through = parent.trusted || is_trusted(*st);
    if (!let_through)
      if (auto refused = judge(*st, walked, rule, /*directory=*/true)) return walk_refusal(std::move(*refused));
    if (S_ISLNK(st->st_mode)) {
      if (++links > kMaxLinks) return walk_failure(SysError::named(Error::SymLinkLoop), path());
      auto target = link_target(opened->get());
      if (!target) return walk_failure(target.error(), path());
      walked.resize(parent_end);
      const std::string& kept = targets.emplace_front(std::move(*target));
      if (kept.starts_with('/'))
        if (auto failed = enter_root()) return std::unexpected(std::move(*failed));
      push_components(pending, kept, /*of_link=*/true);
      continue;
    }
    if (!S_ISDIR(st->st_mode)) return walk_failure(SysError::named(Error::NotDir), path());
    levels.push_back(Level{.fd = std::move(*opened), .path_end = walked.size(), .trusted = let_through});
  }
  TrustedBase reached{.fd = std::move(levels.back().fd), .below_trusted = levels.back().trusted};
  levels.pop_back();
  reached.above.reserve(levels.size());
  for (auto& level : levels) reached.above.push_back(std::move(level.fd));
  return reached;
}

} // namespace mendro
