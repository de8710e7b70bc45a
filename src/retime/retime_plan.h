// The plan of one output frame: which drawings it shows, at what phase, with how many
// motion-blur samples. Built at smart pre-render, drawn at smart render.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/source_info.h"
#include "detect/detection.h"
#include "hostapi/effect.h"
#include "retime/camera_follow.h"
#include "retime/drawing_pair.h"
#include "retime/retime_settings.h"

namespace speed {

struct RenderPlan {
  bool hasChoices = false;             // false: the layer passes through unchanged
  SourceInfo source;                   // the layer's source and where the layer is in it
  std::vector<FrameChoice> choices;    // samples to average, by increasing position
  int32_t inbetweenMode = int32_t(InbetweenMode::AiInterpolation);
  float gamma = 1.0f;                  // working gamma of analysis and in-betweens
  uint64_t analysisGeneration = 0;     // the sampling of the source the plan was made from
  PF_LRect outputRect{0, 0, 0, 0};     // result rectangle told to the host
  PF_LRect sourceRect{0, 0, 0, 0};     // result rectangle of the layer checkout
  // The camera move of every choice, in source pixels; empty when nothing moves (a still
  // camera, or following it is off), so such a plan draws as it always did.
  std::vector<CameraMove> moves;
};

// Detection settings for the effect's parameters; the shake range is converted from source
// pixels to pixels of the 320-pixel-wide analysis thumbnails.
DetectionSettings DetectionSettingsFor(const RetimeSettings& settings, int32_t sourceWidth);

// The thumbnail shake radius for a range in source pixels: rounded up, -1 for automatic.
int32_t ShakeRadiusFor(double cameraShakeRangePx, int32_t sourceWidth);

// The samples of one output frame.
struct FrameSamples {
  FrameChoice centre;                // the pair at the position itself
  int32_t sampleCount = 1;           // motion-blur samples asked for
  std::vector<FrameChoice> choices;  // those kept: none lies in another shot than the centre
  std::vector<CameraMove> moves;     // one per choice when a camera path is given and moves
};

// Places the position (source frames) between the drawings and spreads the motion-blur
// samples over the span that the blur percentage and the speed give; Hold keeps every
// sample on its drawing. `drawings` must not be empty. With a camera path (source pixels),
// every sample's drawings are moved into the camera of the source frame at its position.
FrameSamples PlanFrameSamples(const DrawingList& drawings, double position, double speed,
                              const RetimeSettings& settings,
                              const std::vector<CameraOffset>* cameraPath = nullptr);

}  // namespace speed
