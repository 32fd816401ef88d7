#include "pack/output/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace mendro::pack {

namespace {

constexpr int kBarCells = 24;
// Redrawing more often than this only costs terminal time.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

void put(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

} // namespace

ProgressStyle progress_style_for_stderr(bool quiet) {
  if (quiet) return ProgressStyle::Silent;
  return ::isatty(STDERR_FILENO) ? ProgressStyle::Bar : ProgressStyle::Lines;
}

std::string human_size(double bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
  }
  int unit = 0;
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
  if (style_ == ProgressStyle::Bar) draw_bar(0, false);
}

double ProgressReport::rate(std::uint64_t done) const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  return seconds > 0 ? double(done) / seconds : 0.0;
}

void ProgressReport::update(std::uint64_t done) {
  if (finished_) return;
  done = std::min(done, total_);
  if (style_ == ProgressStyle::Bar) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < kRedrawInterval) return;
    draw_bar(done, false);
  } else if (style_ == ProgressStyle::Lines) {
    // One line for every quarter passed, figures of the quarter itself: the same lines on every
    // run, however the encoder's reports happen to fall. The last quarter comes from finish().
    while (quarters_printed_ < 3 && total_ != 0 && done * 4 >= total_ * std::uint64_t(quarters_printed_ + 1)) {
      ++quarters_printed_;
      const double part = double(total_) * quarters_printed_ / 4;
      put("mendro-pack: " + label_ + ": " + std::to_string(25 * quarters_printed_) + "% (" + human_size(part) + " of " +
          human_size(double(total_)) + ")\n");
    }
  }
}

void ProgressReport::finish() {
  if (finished_) return;
  update(total_);
  finished_ = true;
  if (style_ == ProgressStyle::Bar) {
    draw_bar(total_, true);
  } else if (style_ == ProgressStyle::Lines) {
    put("mendro-pack: " + label_ + ": 100% (" + human_size(double(total_)) + ", " + human_size(rate(total_)) + "/s)\n");
  }
}

void ProgressReport::abandon() {
  if (finished_) return;
  finished_ = true;
  if (style_ == ProgressStyle::Bar) put("\n");
}

void ProgressReport::draw_bar(std::uint64_t done, bool final) {
  last_draw_ = std::chrono::steady_clock::now();
  const double fraction = total_ == 0 ? 1.0 : double(done) / double(total_);
  const int filled = int(fraction * kBarCells);
  std::string line =
      "\rmendro-pack: " + label_ + " [" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", int(fraction * 100));
  line += percent;
  line += "  " + human_size(double(done)) + " / " + human_size(double(total_)) + "  " + human_size(rate(done)) + "/s";
  // Blank out what a longer previous drawing left behind.
  const std::size_t width = line.size();
  if (width < drawn_width_) line += std::string(drawn_width_ - width, ' ');
  drawn_width_ = width;
  if (final) line += "\n";
  put(line);
}

} // namespace mendro::pack
