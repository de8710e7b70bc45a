// In-betweens for the drawing routine: the network's, from the cache or made by the
// interpolator and stored; or made by optical flow, when chosen or when the network cannot run.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interpolator.h"
#include "common/log_sink.h"
#include "render/camera_shift.h"
#include "render/flow_cache.h"
#include "render/inbetween_cache.h"
#include "render/pixel_traits.h"
#include "retime/retime_plan.h"

namespace speed {

// How the in-betweens asked for were answered, over the life of the process: each request
// (AI mode, interpolator ready) looks in the cache; it is served from there or made.
struct InbetweenCounts {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> served{0};
  std::atomic<uint64_t> made{0};
};

// How many in-between lines reach the log, per depth (8 bpc, 16 bpc, 32-bit float).
struct InbetweenLogLimits {
  LogLimit successes[3] = {LogLimit(20), LogLimit(20), LogLimit(20)};
  LogLimit failures[3] = {LogLimit(5), LogLimit(5), LogLimit(5)};
  LogLimit flowEstimates[3] = {LogLimit(20), LogLimit(20), LogLimit(20)};
  // In verbose runs every request writes the counts so far: how well the cache serves a
  // whole render, and how many network runs it took, read from the log.
  bool logCounts = false;
  InbetweenCounts counts;
};

// What making an in-between uses; all of it outlives the call.
struct InbetweenServices {
  InbetweenCache& cache;
  Interpolator& interpolator;
  LogSink& log;
  InbetweenLogLimits& logLimits;
  FlowCache& flows;
};

// The in-between of sample s between drawings A and B (W x H pixels each): the network's in
// the AI mode, the optical flow's in the flow mode and in the AI mode when the interpolator is
// not ready or the inference failed; empty in the other modes: the caller blends.
// cameraFrame names the source frame into whose camera A and B were moved (-1: not moved);
// in-betweens of moved drawings are kept apart per frame.
template <class Depth>
InbetweenImage MakeInbetween(const RenderPlan& plan, const FrameChoice& s,
                             const FramePixels<Depth>& A, const FramePixels<Depth>& B, int32_t W,
                             int32_t H, InbetweenServices& services, int32_t cameraFrame = -1);
// The same of drawings moved into the camera of source frame cameraFrame: the network and the
// flow read them through the move, without whole moved copies.
template <class Depth>
InbetweenImage MakeInbetween(const RenderPlan& plan, const FrameChoice& s,
                             const MovedDrawing<Depth>& A, const MovedDrawing<Depth>& B, int32_t W,
                             int32_t H, InbetweenServices& services, int32_t cameraFrame);

}  // namespace speed
