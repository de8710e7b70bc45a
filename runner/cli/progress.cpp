/*
 * Draws a one-line progress bar on standard error and formats durations. Begin, Update and End all
 * draw through Draw, which prints nothing unless output is enabled and a phase is active.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velmo {

std::string FormatDuration(double seconds) {
  // Rounds before splitting into fields, so 59.6 gives "1:00" and not "0:60"; negative input
  // counts as 0.
  const long s = long(std::max(0.0, seconds) + 0.5);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  }
  return buffer;
}

Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}

Progress::~Progress() { End(); }

void Progress::Begin(const std::string& phase, int64_t total) {
  // Closes a phase still running, so its bar keeps its own line.
  End();
  phase_ = phase;
  total_ = total;
  done_ = 0;
  start_ = std::chrono::steady_clock::now();
  lastDraw_ = {};
  active_ = true;
  Draw(true);
}

void Progress::Update(int64_t done) {
  done_ = done;
  Draw(false);
}

void Progress::End() {
  if (!active_) return;
  // Forced, because the throttle may have skipped the last Update and its count.
  Draw(true);
  if (enabled_) std::fputc('\n', stderr);
  active_ = false;
}

void Progress::Draw(bool force) {
  if (!enabled_ || !active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double fps = elapsed > 0 ? double(done_) / elapsed : 0.0;
  const double fraction = total_ > 0 ? std::clamp(double(done_) / double(total_), 0.0, 1.0) : 0.0;
  constexpr int kWidth = 30;
  const int filled = int(fraction * kWidth);
  std::string bar(size_t(filled), '#');
  bar.resize(kWidth, '.');
  // With 300 of 900 frames done in 10 s, fps is 30 and the 600 left give "0:20".
  const std::string left = fps > 0 && total_ > done_ ? FormatDuration(double(total_ - done_) / fps) : "-";
  // The trailing spaces cover leftovers of a longer previous text, as "\r" erases nothing.
  std::fprintf(stderr, "\r%-22s [%s] %lld/%lld  %.1f fps  %s left   ", phase_.c_str(), bar.c_str(),
               static_cast<long long>(done_), static_cast<long long>(total_), fps, left.c_str());
  std::fflush(stderr);
}

}  // namespace velmo
