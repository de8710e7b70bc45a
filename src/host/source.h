// Where the effect's layer is in its source: the source item, its size and frame timing,
// and the layer's position and speed in source frames after time remapping.
#pragma once

#include <cstdint>

#include "hostapi/effect.h"
#include "hostapi/suites.h"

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

// Fills `source` for the current call; false (with one log line saying why) when the source
// cannot be described. Also sets analysisGamma from the working space.
bool DescribeSource(PF_InData* in_data, SourceInfo& source);

// The exact rate behind a frame rate given in single precision: 23.976 and the other rates of
// the n x 1000 / 1001 family become that fraction; other rates pass unchanged.
double ExactFrameRate(double rate);
