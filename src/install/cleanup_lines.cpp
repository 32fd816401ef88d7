/*
 * Turns each cleanup event into catalogue messages at once and keeps no state, so lines appear in
 * the order of the calls.
 */
#include "install/cleanup_lines.hpp"

#include "report/messages.hpp"

namespace mendro {

void CleanupLines::removed(std::string_view version) { msg::uninstalled_older_version(version); }

void CleanupLines::passed_over(const PassedOver& why) {
  switch (why.reason) {
    case PassedOver::Reason::NotOpened: msg::metadata_file_load_failed(why.metadata_path); break;
    // The one reason that gives two lines: the parse error first, then the path of the metadata
    // file.
    case PassedOver::Reason::NotParsed:
      msg::metadata_parse_failed(why.parse_error);
      msg::metadata_file_parse_failed(why.metadata_path);
      break;
    case PassedOver::Reason::BadAppVersion: msg::app_version_parse_failed(why.metadata_path); break;
  }
}

// The list may be empty: a version is also kept when its lock stays busy but no holder was found.
void CleanupLines::kept(std::string_view version, const std::vector<LockHolder>& users) {
  msg::kept_older_version(version, users);
}

} // namespace mendro
