// AI in-betweens for the drawing routine: from the cache, or made by the engine and stored.
#pragma once

#include "render/inbetween_cache.h"
#include "render/source_fetch.h"
#include "retime/retime_plan.h"

// The in-between of sample s between drawings A and B (W x H pixels each); empty when the
// mode is not AI, the engine is not available or the inference failed: the caller blends.
template <class Depth>
InbetweenImage MakeInbetween(const RenderPlan& plan, const FrameChoice& s,
                             const PixelList<Depth>& A, const PixelList<Depth>& B, int32_t W,
                             int32_t H);
