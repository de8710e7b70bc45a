// A one-line progress bar on standard error: phase, frames done, frames per second and the
// time left. Drawn only when standard error is a terminal and the user did not ask for quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmo {

class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress();

  // Starts a phase of `total` frames ("analysing the source", "rendering").
  void Begin(const std::string& phase, int64_t total);
  // Reports `done` frames of the phase; redraws at most a few times a second.
  void Update(int64_t done);
  // Ends the phase, leaving the cursor on a fresh line.
  void End();

  bool enabled() const { return enabled_; }

 private:
  void Draw(bool force);

  bool enabled_;
  bool active_ = false;
  std::string phase_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// "1:05" style duration of whole seconds.
std::string FormatDuration(double seconds);

}  // namespace velmo
