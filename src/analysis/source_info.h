// Where the effect's layer is in its source: the source item, its size and frame timing,
// and the layer's position and speed in source frames after time remapping. With the rules
// that turn what the host reports into those values, so that every reader of a source (the
// effect and `velmo analyze`) measures it the same way.
#pragma once

#include <cstdint>

#include "hostapi/effect.h"
#include "hostapi/suites.h"

namespace speed {

struct SourceInfo {
  AEGP_ItemH itemHandle = nullptr;  // the layer's source item
  int32_t itemId = 0;               // identifies the source in caches and log lines
  int32_t width = 0;
  int32_t height = 0;
  A_Time frameDuration{0, 1};  // one source frame
  int32_t frameCount = 0;      // at least 1 once described
  double sourcePosition = 0.0;  // layer time in source frames (fractional)
  double speed = 1.0;           // source frames per output frame, never negative
};

// A time in seconds; 0 for a zero scale.
inline double Seconds(const A_Time& t) { return t.scale ? double(t.value) / double(t.scale) : 0.0; }

// The rate at which footage is read: its conformed rate when one is set, else its native rate;
// 0 (or below 0.5) when the footage has none.
inline double FootageRate(const AEGP_FootageInterp& interp) {
  return interp.conform_fpsF > 0 ? interp.conform_fpsF : interp.native_fpsF;
}
inline bool HasFrameRate(double rate) { return rate > 0.5; }

// The frame duration of footage at `rate` frames per second: whole microseconds, rounded.
inline A_Time FootageFrameDuration(double rate) { return {A_long(1000000.0 / rate + 0.5), 1000000}; }

// The number of source frames in an item of `duration`: rounded, at least 1; above
// kMaxSourceFrames when the source has more frames than a 32-bit frame number can count.
int64_t SourceFrameCount(const A_Time& duration, const A_Time& frameDuration);
constexpr int64_t kMaxSourceFrames = 0x7FFFFFFF;

// The gamma at which analysis and in-betweens work for a working space whose approximate
// gamma is `approximateGamma`: 2.2 for linear light (about 1.0), else 1.0.
float AnalysisGammaFor(float approximateGamma);

}  // namespace speed
