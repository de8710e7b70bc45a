/*
 * Turns the retime settings into detection settings and, for one output position, into the drawing
 * pairs to average. The centre pair fixes the shot; each sample then gets its own pair and, given
 * a camera path, a move at the same index, which is how the renderer matches them.
 */
#include "retime/retime_plan.h"

namespace speed {

int32_t ShakeRadiusFor(double cameraShakeRangePx, int32_t sourceWidth) {
  if (!(cameraShakeRangePx > 0) || sourceWidth <= 0) return -1;
  // Rescales the range to a 320-pixel width, rounding up: 13 px of 1920 is 2.17, plus 0.999, so 3.
  return int32_t(cameraShakeRangePx * 320.0 / double(sourceWidth) + 0.999);
}

DetectionSettings DetectionSettingsFor(const RetimeSettings& s, int32_t sourceWidth) {
  DetectionSettings d;
  d.mode = s.RemovalOn() ? kDetectionActive : kDetectionOff;
  d.sensitivity = s.SensitivityFraction();
  d.shakeRadius = ShakeRadiusFor(s.cameraShakeRangePx, sourceWidth);
  d.protectSceneCuts = s.ProtectCuts();
  d.mainSubjectOnly = s.MainSubjectOnly();
  d.fineDetail = s.FineDetail();
  return d;
}

FrameSamples PlanFrameSamples(const DrawingList& drawings, double position, double speed,
                              const RetimeSettings& settings,
                              const std::vector<CameraOffset>* cameraPath) {
  FrameSamples plan;
  const double span = BlurSpan(settings.motionBlurPercent, speed);
  plan.sampleCount = BlurSampleCount(span);
  plan.centre = ChooseDrawingPair(drawings, position);
  auto shotOf = [&](int32_t frame) {
    return size_t(frame) < drawings.shotIndex.size() ? drawings.shotIndex[size_t(frame)] : -1;
  };
  bool moving = false;
  for (int32_t i = 0; i < plan.sampleCount; ++i) {
    const double at = plan.sampleCount == 1 ? position : BlurSamplePosition(i, plan.sampleCount, span, position);
    FrameChoice sample = plan.sampleCount == 1 ? plan.centre : ChooseDrawingPair(drawings, at);
    // Samples across a cut are dropped, so choices can hold fewer entries than sampleCount.
    if (shotOf(sample.drawingA) != shotOf(plan.centre.drawingA)) continue;
    if (settings.Inbetweens() == InbetweenMode::HoldDrawing) sample.t = 0.0f;
    // Must come before CameraMoveFor: otherwise a held sample could count as moving because of a
    // drawing B it never shows.
    if (!(sample.t > 0.0f)) sample.drawingB = sample.drawingA;
    plan.choices.push_back(sample);
    if (cameraPath) {
      plan.moves.push_back(CameraMoveFor(*cameraPath, sample, at));
      moving = moving || !plan.moves.back().Still();
    }
  }
  // An empty list tells the renderer that no sample needs moving.
  if (!moving) plan.moves.clear();
  return plan;
}

}  // namespace speed
