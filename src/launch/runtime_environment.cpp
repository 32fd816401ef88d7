#include "launch/runtime_environment.hpp"

namespace mendro {

void RuntimeEnvironment::put(std::string_view name, std::string_view value) {
  if (auto it = entries_.find(name); it != entries_.end()) it->second.assign(value);
  else entries_.emplace(std::string(name), std::string(value));
}

RuntimeEnvironment inherit_environment(const Environment& env, bool stdout_is_tty) {
  RuntimeEnvironment out;
  if (env.entries) {
    for (auto entry = env.entries; *entry; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      if (eq == std::string_view::npos) continue; // not a variable; nothing sensible to pass on
      out.put(text.substr(0, eq), text.substr(eq + 1));
    }
  }
  out.put("_IS_TTY", stdout_is_tty ? "1" : "0");
  return out;
}

std::vector<std::string> build_runtime_environment(RuntimeEnvironment env, const InstallDir& dir,
                                                   const ReleasePaths& paths, std::string_view own_path) {
  env.put("ROOTDIR", dir.path);
  env.put("BINDIR", paths.erts_bin_dir);
  env.put("RELEASE_ROOT", dir.path);
  env.put("RELEASE_SYS_CONFIG", paths.sys_config_base);
  env.put("__MENDRO", "1");
  env.put("__MENDRO_BIN_PATH", own_path);

  std::vector<std::string> block;
  block.reserve(env.entries().size());
  for (const auto& [name, value] : env.entries()) {
    std::string& line = block.emplace_back();
    line.reserve(name.size() + 1 + value.size());
    line.append(name).push_back('=');
    line.append(value);
  }
  return block;
}

} // namespace mendro
