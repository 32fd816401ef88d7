/*
 * Draws a progress line on standard error and formats sizes for it. A ProgressReport draws once
 * when made, redraws from update() at a limited rate and erases the line in finish(), which the
 * destructor also calls. In the Silent style it keeps its state but prints nothing.
 */
#include "pack/output/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "core/program.hpp"

namespace mendro::pack {

namespace {

constexpr int kBarCells = 24;
// Redrawing more often than this only costs terminal time.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The terminal's erase-in-line: from the cursor to the end, and the whole line from its start.
constexpr const char* kClearToEnd = "\033[K";
constexpr const char* kClearLine = "\r\033[K";

void put(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

} // namespace

ProgressStyle progress_style_for(bool quiet, bool terminal) {
  return !quiet && terminal ? ProgressStyle::Line : ProgressStyle::Silent;
}

ProgressStyle progress_style_for_stderr(bool quiet) { return progress_style_for(quiet, error_output_is_terminal()); }

std::string human_size(double bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
  }
  int unit = 0;
  // The first division belongs to kB, unit 0: 1234567 becomes 1234.567, then 1.234567 with unit 1,
  // shown as "1.2 MB".
  bytes /= 1000;
  while (bytes >= 1000 && unit + 1 < int(std::size(kUnits))) {
    bytes /= 1000;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

ProgressReport::ProgressReport(ProgressStyle style, std::string label, std::uint64_t total)
    : style_(style), label_(std::move(label)), total_(total), start_(std::chrono::steady_clock::now()) {
  if (style_ == ProgressStyle::Line) draw(0);
}

double ProgressReport::rate(std::uint64_t done) const {
  // The average since construction, not the speed of the moment.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  return seconds > 0 ? double(done) / seconds : 0.0;
}

void ProgressReport::update(std::uint64_t done) {
  if (finished_ || style_ != ProgressStyle::Line) return;
  if (std::chrono::steady_clock::now() - last_draw_ < kRedrawInterval) return;
  // A count above the total would make the number of empty cells in draw() negative, which as a
  // string length is enormous and throws.
  draw(std::min(done, total_));
}

void ProgressReport::finish() {
  if (finished_) return;
  // Makes a second call do nothing; otherwise the destructor would erase whatever had been printed
  // on that line since.
  finished_ = true;
  if (style_ == ProgressStyle::Line) put(kClearLine);
}

void ProgressReport::draw(std::uint64_t done) {
  last_draw_ = std::chrono::steady_clock::now();
  // An empty step shows as complete instead of dividing by zero. For 30 of 40 the fraction is
  // 0.75: 18 cells filled, 6 empty, " 75%".
  const double fraction = total_ == 0 ? 1.0 : double(done) / double(total_);
  const int filled = int(fraction * kBarCells);
  std::string line =
      "\rmendro-pack: " + label_ + " [" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", int(fraction * 100));
  line += percent;
  line += "  " + human_size(double(done)) + " / " + human_size(double(total_)) + "  " + human_size(rate(done)) + "/s";
  // What a longer drawing before left behind goes.
  line += kClearToEnd;
  put(line);
}

} // namespace mendro::pack
