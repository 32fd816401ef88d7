/*
 * Makes install.sh from a built-in template by putting the application's name, the URL and the
 * keys in place of their tokens, each quoted first so that it stands in the script as one literal
 * word.
 */
#include "pack/publish/installer.hpp"

#include "install_template.hpp"

namespace mendro::pack {

namespace {

// TEXT as one word of the shell, quoted so that nothing in it is expanded.
std::string shell_quoted(std::string_view text) {
  // Single quotes cannot hold a quote, so each one closes the string, adds an escaped quote and
  // opens it again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void fill(std::string& script, std::string_view token, const std::string& value) {
  // The search goes on behind the inserted value, so a value that holds its own token does not
  // loop.
  for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at + value.size()))
    script.replace(at, token.size(), value);
}

} // namespace

std::string installer_script(std::string_view app, std::string_view url, std::span<const minisign::PublicKey> keys) {
  std::string key_lines;
  for (const auto& key : keys) key_lines += (key_lines.empty() ? "" : " ") + minisign::public_key_line(key);
  std::string script(kInstallerTemplate);
  fill(script, "@APP@", shell_quoted(app));
  fill(script, "@URL@", shell_quoted(url));
  fill(script, "@KEYS@", shell_quoted(key_lines));
  return script;
}

} // namespace mendro::pack
