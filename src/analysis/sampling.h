// How a source frame is sampled for analysis: when in the frame it is rendered and how small.
// Shared by every reader of a source, so that all of them see the same pictures.
#pragma once

#include <cstdint>

#include "hostapi/effect.h"

namespace speed {

// The render time of a frame: frame x duration + a quarter duration, truncated.
A_Time RenderTimeOf(const A_Time& frameDuration, int32_t frame);

// The downsample at which analysis renders a source of this width.
int16_t AnalysisDownsample(int32_t sourceWidth);

}  // namespace speed
