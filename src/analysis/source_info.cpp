/*
 * Turns host durations and gamma into a frame count and a working gamma.
 */
#include "analysis/source_info.h"

#include <algorithm>

namespace speed {

int64_t SourceFrameCount(const A_Time& duration, const A_Time& frameDuration) {
  const double frames = Seconds(duration) / Seconds(frameDuration) + 0.5;
  // Negated so that NaN (0 / 0) also returns here, before the cast.
  if (!(frames < double(kMaxSourceFrames) + 1.0)) return kMaxSourceFrames + 1;
  return std::max<int64_t>(1, int64_t(frames));
}

float AnalysisGammaFor(float approximateGamma) {
  return (approximateGamma > 0.5f && approximateGamma < 1.3f) ? 2.2f : 1.0f;
}

}  // namespace speed
