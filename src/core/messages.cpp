/*
 * Fills names, paths and error names into fixed texts and passes them to the console helpers. The
 * install and uninstall messages name their stream and carry their own bracketed tag and newline.
 * The failure lines further down go through write_error_line, which is given neither a stream nor
 * a newline. The functions share no state and return nothing, so they can be called in any order
 * and a caller learns nothing about a failed write.
 */
#include "core/messages.hpp"

#include <charconv>

#include "core/console.hpp"

namespace mendro::msg {

void install_path_overridden(std::string_view variable, std::string_view value) {
  write_message(Stream::Out, {"[i] Install path is being overridden using `", variable, "`\n"});
  write_message(Stream::Out, {"[i] New install path is: ", value, "\n"});
}

void install_guidance(std::string_view application, std::string_view variable) {
  write_message(Stream::Err, {"[!] We could not install this application to the default directory.\n"});
  write_message(Stream::Err, {"[!] This may be due to a permission error.\n"});
  write_message(Stream::Err, {"[!] Please override the default ", application, " install directory using the `",
                              variable, "` environment variable.\n"});
  // The hints for both kinds of system are printed wherever this runs. With a variable named
  // DEMO_DIR this one reads `export DEMO_DIR=/some/other/path`.
  write_message(Stream::Err,
                {"[!] On Linux or MacOS you can run the command: `export ", variable, "=/some/other/path`\n"});
  write_message(Stream::Err, {"[!] On Windows you can use: `SET ", variable, "=D:\\some\\other\\path`\n"});
}

void uninstalled_older_version(std::string_view version) {
  write_message(Stream::Err, {"[l] Uninstalled older version (v", version, ")\n"});
}

void no_subcommand() { write_message(Stream::Err, {"[w] No sub-command provided!\n"}); }
void uninstall_warning() {
  write_message(Stream::Err, {"[w] This will uninstall the application runtime for this Mendro binary!\n"});
}
// Ends without a newline so that the answer is typed on the same line.
void confirm_question() { write_message(Stream::Out, {"[?] Please confirm this action [y/n]: "}); }
void confirm_failed(Error error) { write_message(Stream::Err, {"[!] Failed to confirm: ", error_name(error), "\n"}); }
void deleting_directory(std::string_view path) { write_message(Stream::Out, {"[i] Deleting directory: ", path, "\n"}); }
void uninstall_complete() { write_message(Stream::Out, {"[i] Uninstall complete!\n"}); }
void uninstall_aborted() { write_message(Stream::Err, {"[w] Uninstall was aborted!\n"}); }
void quitting() { write_message(Stream::Out, {"[i] Quitting.\n"}); }

void error_exit_line(Error error) { write_error_line("error: ", error_name(error)); }
void destination_check_failed(Error error) {
  write_error_line("error: We failed to open the destination directory with an unexpected error: ", error_name(error));
}
void decode_failed(std::uint64_t code) {
  // The largest 64-bit value has 20 decimal digits, so 24 characters hold any code and to_chars
  // cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
  // to_chars writes no terminating NUL; the view is bounded by the end pointer it returned.
  write_error_line("error: XZ/LZMA Decode Failed: ", std::string_view(digits, end));
}
void metadata_parse_failed(Error error) { write_error_line("error: Error when parsing metadata: ", error_name(error)); }
void metadata_file_load_failed(std::string_view path) {
  write_error_line("error: Failed to load the metadata file: ", path);
}
void metadata_file_parse_failed(std::string_view path) { write_error_line("error: Failed to parse metadata file: ", path); }
void app_version_parse_failed(std::string_view path) {
  write_error_line("error: Failed to parse the app version: ", path);
}

} // namespace mendro::msg
