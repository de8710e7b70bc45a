// Host times hold their value in 32 bits. These helpers build a time from a wider value and
// its scale without wrapping: a time that fits is kept exactly as it is, a longer one moves to
// a scale that holds it.
#pragma once

#include <cstdint>
#include <optional>

#include "hostapi/effect.h"

namespace speed {

// A host time for value/scale seconds (scale > 0):
// - value and scale unchanged when both fit (every time of a source under 35 minutes in
//   microseconds, for example);
// - else the same time with value and scale divided by their greatest common divisor, when
//   that fits (still exact);
// - else the first tick at or after the time on the finest scale that holds it (under 41 us
//   away for times up to 24 hours), so that a time at a frame's start never moves into the
//   frame before.
// Nothing when no scale of at least 1 holds it (beyond 68 years) or the scale is 0.
std::optional<A_Time> FitTime(int64_t value, uint64_t scale);

// A time and a step that share one scale, as the host's call records carry them.
struct TimeAndStep {
  A_long time = 0;
  A_long step = 0;
  A_u_long scale = 1;
};

// `time` and `step` over `scale`, fitted together by the rules of FitTime: unchanged when all
// fit, else divided by their common divisor, else on the finest scale that holds the time
// (the time rounded up, the step to the nearest tick, at least one tick when it was not 0).
std::optional<TimeAndStep> FitTimeAndStep(int64_t time, int64_t step, uint64_t scale);

}  // namespace speed
