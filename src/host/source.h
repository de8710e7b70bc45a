// Where the effect's layer is in its source: the source item, its size and frame timing,
// and the layer's position and speed in source frames after time remapping.
#pragma once

#include <cstdint>

#include "analysis/source_info.h"
#include "host/module_state.h"
#include "hostapi/effect.h"

namespace speed {

// Fills `source` for the current call; false (with one log line saying why) when the source
// cannot be described. Also sets the state's analysisGamma from the working space.
bool DescribeSource(ModuleState& state, PF_InData* in_data, SourceInfo& source);

// The exact rate behind a frame rate given in single precision: 23.976 and the other rates of
// the n x 1000 / 1001 family become that fraction; other rates pass unchanged.
double ExactFrameRate(double rate);

}  // namespace speed
