// Optical-flow in-betweens for the drawing routine: the pair's flows from the flow cache or
// estimated and stored, and the picture at the sample's phase made from them. Chosen as
// "Optical Flow (No Model Needed)", and what the AI choice makes when the network cannot run.
#pragma once

#include <cstdint>

#include "common/log_sink.h"
#include "render/camera_shift.h"
#include "render/flow_cache.h"
#include "render/inbetween_cache.h"
#include "render/pixel_traits.h"
#include "retime/retime_plan.h"

namespace speed {

// What making a flow in-between uses; all of it outlives the call.
struct FlowServices {
  FlowCache& cache;
  LogSink& log;
  // How many flow pairs are logged with their time, per depth.
  LogLimit* estimates = nullptr;
};

// The in-between of sample s between drawings A and B (W x H pixels each), made by optical
// flow in the working space's gamma as the network's are (gamma-encoded in, decoded out).
// The drawings are those moved into the camera of source frame cameraFrame (-1: not moved),
// read through the move as the flow samples them: no whole moved copy is made.
template <class Depth>
InbetweenImage MakeFlowInbetween(const RenderPlan& plan, const FrameChoice& s,
                                 const MovedDrawing<Depth>& A, const MovedDrawing<Depth>& B,
                                 int32_t W, int32_t H, FlowServices& services, int32_t cameraFrame);

}  // namespace speed
