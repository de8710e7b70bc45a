#include "analysis/sampling.h"

#include <algorithm>

namespace speed {

A_Time RenderTimeOf(const A_Time& frameDuration, int32_t frame) {
  const double value = double(frame) * double(frameDuration.value) + double(frameDuration.value) * 0.25;
  return {A_long(value), frameDuration.scale};
}

int16_t AnalysisDownsample(int32_t sourceWidth) {
  return int16_t(std::max(1, sourceWidth / 640));
}

}  // namespace speed
