// Progress of one long step (compressing, decoding) on standard error, only where someone
// watches it: on a terminal one line redrawn in place, cleared when the step ends so that the
// summary or an error takes its place. Elsewhere (a log, a pipe, $(...)) nothing: the closing
// summary line says what was done.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace mendro::pack {

enum class ProgressStyle { Silent, Line };

// Line when standard error is a TERMINAL and not QUIET, Silent otherwise.
ProgressStyle progress_style_for(bool quiet, bool terminal);
// The same for this process's standard error.
ProgressStyle progress_style_for_stderr(bool quiet);

class ProgressReport {
public:
  ProgressReport(ProgressStyle style, std::string label, std::uint64_t total);
  ~ProgressReport() { finish(); }
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  void update(std::uint64_t done);
  // Clears the line, done or not, so that what follows starts on a clean one.
  void finish();

private:
  void draw(std::uint64_t done);
  double rate(std::uint64_t done) const; // bytes per second so far

  ProgressStyle style_;
  std::string label_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool finished_ = false;
};

// "812 B", "34.2 kB", "60.1 MB", "1.2 GB": decimal units, as file managers show sizes.
std::string human_size(double bytes);

} // namespace mendro::pack
