// The lines of `maintenance update`: what it found and did on standard output ("[i] "), why it
// refused or failed on standard error ("[!] ", one line each, saying what to do), and the progress
// of a download on a terminal.
#pragma once
#include <cstdint>
#include <string_view>

#include "report/fetch_error.hpp"

namespace mendro::msg {

void update_usage();
// The result of `maintenance update --json`: the one JSON line that TEXT is, on standard output.
void update_json_result(std::string_view text);
void update_current(std::string_view application, std::string_view version, std::string_view channel);
void update_available(std::string_view application, std::string_view current, std::string_view available,
                      std::string_view command);
void update_downloading(std::string_view application, std::string_view version, std::string_view location);
// PREVIOUS_KEPT: the file it replaced is kept beside it, for a rollback.
void updated(std::string_view application, std::string_view from, std::string_view to, std::string_view path,
             bool previous_kept);
void rolled_back(std::string_view application, std::string_view to, std::string_view path);

// The refusals, each with its own status.
void update_no_settings(std::string_view application);
void update_package_managed(std::string_view path, std::string_view tree);
void update_other_owner(std::string_view path, std::uint32_t owner);
void update_not_writable(std::string_view dir);
void update_busy(std::string_view dir);
// The file at PATH is no longer the one this process runs: another update replaced it.
void update_replaced(std::string_view path);
// The update's state at PATH could not be written (WHY); the update goes on.
void update_state_not_written(std::string_view path, std::string_view why);
void update_expired(std::string_view location, std::string_view expired_on);

// A failure of the update, in one line: WHAT could not be done, WHY, and what to do.
void update_failed(std::string_view what, std::string_view why, std::string_view remedy);

// LOCATION could not be fetched, for ERROR.
void fetch_failed(std::string_view location, const FetchError& error);

// "\r" and the bar of DONE out of TOTAL bytes; the last call ends the line.
void download_progress(std::uint64_t done, std::uint64_t total);
void download_progress_end();

} // namespace mendro::msg
