/*
 * Builds the runtime's environment as a list of views, some into the inherited block and some into
 * strings the object owns. inherit_environment filters and deduplicates the launcher's entries,
 * put_launch_variables then overrides through put, and block finally produces the pointer array
 * for the exec.
 */
#include "launch/runtime_environment.hpp"

#include <algorithm>

namespace mendro {

namespace {

// The name of an entry: everything before its first "=", which every entry has.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

} // namespace

void RuntimeEnvironment::put(std::string_view name, std::string_view value) {
  std::erase_if(entries_, [&](std::string_view entry) { return names_variable(entry, name); });
  std::string& entry = owned_.emplace_back();
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).push_back('=');
  entry.append(value);
  // The view stays valid because the string is not changed again; a replaced entry loses only its
  // view, and its string stays in owned_.
  entries_.push_back(entry);
}

std::vector<char*> RuntimeEnvironment::block() const {
  std::vector<char*> block;
  block.reserve(entries_.size() + 1);
  for (std::string_view entry : entries_) block.push_back(const_cast<char*>(entry.data()));
  block.push_back(nullptr);
  return block;
}

RuntimeEnvironment inherit_environment(const Environment& env, bool stdout_is_tty) {
  RuntimeEnvironment out;
  if (env.entries) {
    for (auto entry = env.entries; *entry; ++entry) {
      std::string_view text(*entry);
      if (text.find('=') == std::string_view::npos) continue; // not a variable; nothing sensible to pass on
      out.entries_.push_back(text);
    }
    // Of a name given more than once the last entry stays. Blocks are short: quadratic is cheapest.
    auto& entries = out.entries_;
    // Survivors are packed toward the back, and kept stays above i, so no unread entry is
    // overwritten. With A=1, B=2, A=3, kept goes 3, 2, 1; A=1 is dropped and the erase leaves B=2,
    // A=3.
    std::size_t kept = entries.size();
    for (std::size_t i = entries.size(); i-- > 0;) {
      std::string_view name = name_of(entries[i]);
      bool later = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end(),
                               [&](std::string_view e) { return names_variable(e, name); });
      if (!later) entries[--kept] = entries[i];
    }
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept));
  }
  out.put("_IS_TTY", stdout_is_tty ? "1" : "0");
  return out;
}

void put_launch_variables(RuntimeEnvironment& env, const InstallDir& dir, const ReleasePaths& paths,
                          std::string_view own_path) {
  env.put("ROOTDIR", dir.path);
  env.put("BINDIR", paths.erts_bin_dir);
  env.put("RELEASE_ROOT", dir.path);
  // The base path, ending in "sys", not the "sys.config" file passed to -config.
  env.put("RELEASE_SYS_CONFIG", paths.sys_config_base);
  env.put("__MENDRO", "1");
  env.put("__MENDRO_BIN_PATH", own_path);
}

} // namespace mendro
