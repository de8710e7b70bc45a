// Draws one output frame from its plan: the drawings, in-betweens or blends of every
// motion-blur sample, averaged; or the layer unchanged when nothing can be drawn.
#pragma once

#include "common/log_sink.h"
#include "hostapi/smart_render.h"
#include "render/inbetween.h"
#include "retime/retime_plan.h"

namespace speed {

// What drawing a frame uses besides the host's call records.
struct DrawServices {
  AEGP_PluginID pluginId;  // for the renders of source frames
  LogSink& log;
  InbetweenServices& inbetweens;
};

PF_Err SmartRender(DrawServices& services, PF_InData* in_data, PF_OutData* out_data,
                   PF_SmartRenderExtra* extra);

// One depth of the drawing routine: true when a sample was drawn and the whole output world
// written; false (output untouched) when no sample could be drawn.
template <class Depth>
bool DrawOutputFrame(DrawServices& services, PF_InData* in_data, const RenderPlan& plan,
                     PF_EffectWorld& output);

}  // namespace speed
