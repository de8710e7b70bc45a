// The retiming of the current request with the host: describe the source, read the
// controls, analyse the source, detect its drawings (kept per source), and plan the frame.
#pragma once

#include <memory>

#include "analysis/cache/analysis_cache.h"
#include "host/module_state.h"
#include "hostapi/effect.h"
#include "retime/retime_plan.h"

namespace speed {

// Builds the plan for the current request. A step that fails leaves the plan without
// choices; exceptions (allocation, detection) pass to the caller.
RenderPlan BuildRetimePlan(ModuleState& state, PF_InData* in_data);

// The analysis's kept detection result for these settings; otherwise a new one, kept and
// logged. Frames the analysis's store lost are rendered again by `sampler`; throws
// std::runtime_error when one cannot be, and OutOfMemory when a span of the source would need
// more than `memoryLimit`.
std::shared_ptr<const DrawingList> DetectionFor(SourceAnalysis& analysis,
                                                const DetectionSettings& settings,
                                                int32_t itemId, LogSink& log, FrameSampler* sampler,
                                                uint64_t memoryLimit);

}  // namespace speed
