#include "analysis/source_info.h"

#include <algorithm>

namespace speed {

int32_t SourceFrameCount(const A_Time& duration, const A_Time& frameDuration) {
  return std::max(1, int32_t(Seconds(duration) / Seconds(frameDuration) + 0.5));
}

float AnalysisGammaFor(float approximateGamma) {
  return (approximateGamma > 0.5f && approximateGamma < 1.3f) ? 2.2f : 1.0f;
}

}  // namespace speed
