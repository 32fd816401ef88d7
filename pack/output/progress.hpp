// Progress of one long step (compressing, decoding) on standard error: on a terminal a bar
// redrawn in place, otherwise a plain line at each quarter, so logs stay short.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace mendro::pack {

enum class ProgressStyle { Silent, Bar, Lines };

// Bar when standard error is a terminal, Lines when it is not, Silent when QUIET.
ProgressStyle progress_style_for_stderr(bool quiet);

class ProgressReport {
public:
  ProgressReport(ProgressStyle style, std::string label, std::uint64_t total);
  ~ProgressReport() { abandon(); }
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  void update(std::uint64_t done);
  // Reports the whole total as done and ends the bar's line.
  void finish();
  // Ends the bar's line where it stands, so that an error can follow on a line of its own.
  void abandon();

private:
  void draw_bar(std::uint64_t done, bool final);
  double rate(std::uint64_t done) const; // bytes per second so far

  ProgressStyle style_;
  std::string label_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::size_t drawn_width_ = 0;
  int quarters_printed_ = 0;
  bool finished_ = false;
};

// "812 B", "34.2 kB", "60.1 MB", "1.2 GB": decimal units, as file managers show sizes.
std::string human_size(double bytes);

} // namespace mendro::pack
