/*
 * Fixes the instant and the reduction at which a source frame is sampled.
 */
#include "analysis/sampling.h"

#include <algorithm>

#include "common/host_time.h"

namespace speed {

std::optional<A_Time> RenderTimeOf(const A_Time& frameDuration, int32_t frame) {
  const int64_t d = frameDuration.value;
  return FitTime(int64_t(frame) * d + d / 4, frameDuration.scale);
}

int16_t AnalysisDownsample(int32_t sourceWidth) {
  // Whole division: 1920 gives 3, 1279 gives 1.
  return int16_t(std::max(1, sourceWidth / 640));
}

}  // namespace speed
