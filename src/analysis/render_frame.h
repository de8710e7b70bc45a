// The one host render sequence for a source frame: the host renders the layer's source item
// itself, and a consumer receives the pixels. Used at analysis size (thumbnails) and at full
// size (the frames an output is drawn from).
#pragma once

#include <cstdint>
#include <functional>

#include "analysis/thumbnails.h"
#include "host/source.h"
#include "hostapi/effect.h"
#include "hostapi/suites.h"

// Receives a rendered world: base address, row bytes, width and height (both > 0).
using FrameConsumer =
    std::function<void(const void* base, uint32_t rowBytes, int32_t width, int32_t height)>;

// Renders source frame `frame` a quarter of a frame duration after its start, at
// `downsample` on both axes, in `worldType`; true when the consumer was called.
bool RenderSourceFrame(PF_InData* in_data, const SourceInfo& source, int32_t frame,
                       int16_t downsample, AEGP_WorldType worldType, const FrameConsumer& consumer);

// The render time of a frame: frame x duration + a quarter duration, truncated.
A_Time RenderTimeOf(const A_Time& frameDuration, int32_t frame);

// The downsample at which analysis renders a source of this width.
int16_t AnalysisDownsample(int32_t sourceWidth);

// Renders a frame in 16 bpc at the analysis downsample and replaces the two thumbnails; false,
// with both left as they were, when the render failed.
bool RenderAnalysisFrame(PF_InData* in_data, const SourceInfo& source, int32_t frame,
                         GrayThumbnail& gray, ColorThumbnail& color);
