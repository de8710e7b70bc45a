// Where a position in source frames falls between the drawings, and how many motion-blur
// samples an output frame averages. Pure functions of a detection result.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/detection.h"

namespace speed {

// One sample of an output frame: drawing A, or the in-between from A towards B at phase t.
struct FrameChoice {
  int32_t drawingA = 0;  // source frame of the drawing shown or interpolated from
  int32_t drawingB = 0;  // the next drawing; equal to drawingA when t is 0
  float t = 0.0f;        // 0 shows drawingA unchanged; 1 would be drawingB

  bool operator==(const FrameChoice&) const = default;
};

// The pair of drawings around `position` (source frames) and the phase between them, spread
// linearly over the source frames that held drawing A and never across a shot boundary.
// After the last drawing of a shot the source frame at the position itself is shown, so that
// changes over a held tail (a fade, a camera move) stay.
FrameChoice ChooseDrawingPair(const DrawingList& drawings, double position);

// The motion-blur span in source frames for a blur percentage at a speed (at most 4 frames).
double BlurSpan(double motionBlurPercent, double speed);

// Samples per output frame: 1 for a span under 0.05 frames, else ceil(6 x span) + 1 in 3..9.
int32_t BlurSampleCount(double blurSpan);

// Position of sample i of n, spread evenly over the span centred on the position, never
// below 0.
double BlurSamplePosition(int32_t i, int32_t count, double blurSpan, double position);

}  // namespace speed
