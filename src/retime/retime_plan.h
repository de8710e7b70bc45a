// The plan of one output frame: which drawings it shows, at what phase, with how many
// motion-blur samples. Built at smart pre-render, drawn at smart render.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/detection.h"
#include "host/params.h"
#include "host/source.h"
#include "hostapi/effect.h"
#include "retime/drawing_pair.h"

struct RenderPlan {
  bool hasChoices = false;             // false: the layer passes through unchanged
  SourceInfo source;                   // the layer's source and where the layer is in it
  std::vector<FrameChoice> choices;    // samples to average, by increasing position
  int32_t inbetweenMode = int32_t(InbetweenMode::AiInterpolation);
  PF_LRect outputRect{0, 0, 0, 0};     // result rectangle told to the host
  PF_LRect sourceRect{0, 0, 0, 0};     // result rectangle of the layer checkout
};

// Detection settings for the effect's parameters; the shake range is converted from source
// pixels to pixels of the 320-pixel-wide analysis thumbnails.
DetectionSettings DetectionSettingsFor(const RetimeSettings& settings, int32_t sourceWidth);

// The thumbnail shake radius for a range in source pixels: rounded up, -1 for automatic.
int32_t ShakeRadiusFor(double cameraShakeRangePx, int32_t sourceWidth);

// Builds the plan for the current request. A step that fails leaves the plan without
// choices; exceptions (allocation, detection) pass to the caller.
RenderPlan BuildRetimePlan(PF_InData* in_data);
