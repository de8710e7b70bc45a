// How a source frame is sampled for analysis: when in the frame it is rendered and how small.
// Shared by every reader of a source, so that all of them see the same pictures.
#pragma once

#include <cstdint>
#include <optional>

#include "hostapi/effect.h"

namespace speed {

// The render time of frame `frame` (0 or more): frame x duration + a quarter duration,
// truncated to the duration's scale, fitted to a host time (FitTime) when a long source takes
// it past what the scale can hold. Nothing when no host time can hold it.
std::optional<A_Time> RenderTimeOf(const A_Time& frameDuration, int32_t frame);

// The downsample at which analysis renders a source of this width.
int16_t AnalysisDownsample(int32_t sourceWidth);

}  // namespace speed
