// Draws one output frame from its plan: the drawings, in-betweens or blends of every
// motion-blur sample, averaged; or the layer unchanged when nothing can be drawn.
#pragma once

#include "hostapi/smart_render.h"
#include "retime/retime_plan.h"

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

// One depth of the drawing routine: true when a sample was drawn and the whole output world
// written; false (output untouched) when no sample could be drawn.
template <class Depth>
bool DrawOutputFrame(PF_InData* in_data, const RenderPlan& plan, PF_EffectWorld& output);
