/*
 * Works out where an installed release keeps its files and turns that into the command line of its
 * runtime. The paths come first, built from the directory and the two versions; the cookie is then
 * read from one of them, and the argument list joins both with the user's arguments. Building the
 * paths and the list opens no file; only reading the cookie does.
 */
#include "launch/release_paths.hpp"

#include "core/try.hpp"
#include "format/release_files.hpp"

namespace mendro {

ReleasePaths build_release_paths(const InstallDir& dir, std::string_view app_version, std::string_view erts_version) {
  namespace files = release_files;
  const std::string_view root = dir.path;
  ReleasePaths paths;
  paths.cookie_file = files::cookie(root);
  paths.lib_dir = files::lib_dir(root);
  paths.vm_args_file = files::vm_args(root, app_version);
  paths.sys_config_file = files::sys_config(root, app_version);
  paths.sys_config_base = files::sys_config_base(root, app_version);
  paths.boot_script = files::boot_script(root, app_version);
  paths.erts_bin_dir = files::erts_bin_dir(root, erts_version);
  // Joined from erts_bin_dir, so it has to come after the assignment above.
  paths.erlexec_path = join_path({paths.erts_bin_dir, files::kErlexec});
  return paths;
}

Result<std::string> read_release_cookie(const ReleasePaths& paths, const Environment& env) {
  // The file is read even when the variable overrides it: a release without its cookie file is
  // not a release this launcher starts.
  auto file = MENDRO_TRY(open_for_reading(paths.cookie_file));
  char buffer[kCookieLimit + 1];
  std::string spill;
  std::string cookie(MENDRO_TRY(read_small_file(file.get(), buffer, kCookieLimit, spill)));
  // Presence alone decides: a variable that is set but empty also replaces the file's bytes.
  if (auto value = env.lookup("RELEASE_COOKIE")) cookie.assign(*value);
  return cookie;
}
std::vector<std::string> build_runtime_argv(const ReleasePaths& paths, std::string_view cookie,
                                            std::span<const std::string> user_args) {
  std::vector<std::string> argv;
  // 17 counts the elements up to and including "-extra", where an option with spaces inside, such
  // as "-mode embedded", is one. Two user arguments make 19. Keep the number in step with the
  // list.
  argv.reserve(17 + user_args.size());
  argv.emplace_back(paths.erlexec_path);
  argv.emplace_back("-elixir ansi_enabled true");
  argv.emplace_back("-noshell");
  argv.emplace_back("-s elixir start_cli");
  argv.emplace_back("-mode embedded");
  argv.emplace_back("-setcookie");
  argv.emplace_back(cookie);
  argv.emplace_back("-boot");
  argv.emplace_back(paths.boot_script);
  argv.emplace_back("-boot_var");
  argv.emplace_back("RELEASE_LIB");
  argv.emplace_back(paths.lib_dir);
  argv.emplace_back("-args_file");
  argv.emplace_back(paths.vm_args_file);
  argv.emplace_back("-config");
  argv.emplace_back(paths.sys_config_file);
  // The runtime takes what follows "-extra" as plain arguments, so this stays last: a user's
  // "-boot" then reaches the application and is not read as an option.
  argv.emplace_back("-extra");
  argv.insert(argv.end(), user_args.begin(), user_args.end());
  return argv;
}

} // namespace mendro
