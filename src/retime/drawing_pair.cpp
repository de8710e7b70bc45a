/*
 * Maps a position in source frames to two drawings and a phase, and spreads blur samples around
 * such a position. The blur helpers chain: the span gives the count, and both give the sample
 * positions.
 */
#include "retime/drawing_pair.h"

#include <algorithm>
#include <cmath>

namespace speed {

FrameChoice ChooseDrawingPair(const DrawingList& list, double position) {
  const std::vector<int32_t>& drawings = list.drawings;
  if (drawings.empty()) return {0, 0, 0.0f};
  const double x = std::max(position, 0.0);
  const int64_t f = int64_t(std::floor(x + 0.000001));
  // With drawings 0, 4, 8 and f = 5, upper_bound stops at index 2, so the drawing on show is index
  // 1, frame 4.
  const auto k = std::upper_bound(drawings.begin(), drawings.end(), f) - drawings.begin();
  const size_t idx = size_t(std::max<ptrdiff_t>(k - 1, 0));
  const int32_t a = drawings[idx];

  auto shotOf = [&](int32_t frame) {
    return size_t(frame) < list.shotIndex.size() ? list.shotIndex[size_t(frame)] : -1;
  };
  const bool hasNext = idx + 1 < drawings.size() && shotOf(a) == shotOf(drawings[idx + 1]);
  if (hasNext) {
    const int32_t b = drawings[idx + 1];
    // With a = 4, b = 8 and x = 5 the phase is 0.25. The clamp catches an x just under a that f
    // rounded up.
    const double t = std::clamp((x - a) / double(b - a), 0.0, 1.0);
    const float phase = float(t);
    if (double(phase) >= 0.0001) return {a, b, phase};
    return {a, a, 0.0f};
  }
  // After the last drawing of its shot: the source frame at the position itself.
  if (f > a) {
    const int64_t last = list.shotIndex.empty() ? a : int64_t(list.shotIndex.size()) - 1;
    const int32_t frame = int32_t(std::min(f, last));
    return {frame, frame, 0.0f};
  }
  return {a, a, 0.0f};
}

double BlurSpan(double motionBlurPercent, double speed) {
  return std::min(motionBlurPercent / 100.0 * speed, 4.0);
}

int32_t BlurSampleCount(double blurSpan) {
  if (blurSpan < 0.05) return 1;
  // A span of 0.5 gives 3 + 1 = 4 samples; the largest, 4, gives 25, cut to 9.
  const int32_t n = int32_t(std::ceil(blurSpan * 6.0)) + 1;
  return std::clamp(n, 3, 9);
}

double BlurSamplePosition(int32_t i, int32_t count, double blurSpan, double position) {
  if (count <= 1) return position;
  const double p = (double(i) / double(count - 1) - 0.5) * blurSpan + position;
  return std::max(p, 0.0);
}

}  // namespace speed
