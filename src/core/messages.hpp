// The message catalogue: every line the launcher writes, with its stream and its exact words.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace mendro::msg {

// Takes the name of the variable first, then the path that it supplies.
void install_path_overridden(std::string_view variable, std::string_view value);
void install_guidance(std::string_view application, std::string_view variable);
// Pass the version without a leading "v", which the text adds: "1.2.0" is shown as "(v1.2.0)".
void uninstalled_older_version(std::string_view version);
void no_subcommand();
void uninstall_warning();
void confirm_question();
void confirm_failed(Error error);
void deleting_directory(std::string_view path);
void uninstall_complete();
void uninstall_aborted();
void quitting();

void error_exit_line(Error error);
void destination_check_failed(Error error);
// The code is shown in decimal.
void decode_failed(std::uint64_t code);
void metadata_parse_failed(Error error);
// Only the path is shown, so the cause of the failure is not part of the line.
void metadata_file_load_failed(std::string_view path);
void metadata_file_parse_failed(std::string_view path);
void app_version_parse_failed(std::string_view path);

} // namespace mendro::msg
