// The host asks, before each render, what the effect will produce and what input it needs.
#pragma once

#include "host/module_state.h"
#include "hostapi/smart_render.h"

namespace speed {

// Builds the plan for the current time, hands it to the host as pre-render data, checks
// out the input layer and sets the result rectangles.
PF_Err SmartPreRender(ModuleState& state, PF_InData* in_data, PF_OutData* out_data,
                      PF_PreRenderExtra* extra);

// The host's deleter of a plan it was given; null is ignored.
void DeleteRenderPlan(void* plan);

}  // namespace speed
