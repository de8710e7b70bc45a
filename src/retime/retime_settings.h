// The effect's controls as retiming reads them: their order in the effect's parameter list,
// the two popup choices, and the snapshot of their values at one render time.
#pragma once

#include <cstdint>

namespace speed {

enum ParamIndex : int32_t {
  Input = 0,
  RemovalGroup = 1,
  RemoveDeadFrames = 2,
  Sensitivity = 3,
  CameraShakeRange = 4,
  ProtectSceneCuts = 5,
  RemovalGroupEnd = 6,
  InterpolationGroup = 7,
  InBetweens = 8,
  MotionBlur = 9,
  InterpolationGroupEnd = 10,
  ParamCount = 11
};

enum class RemovalMode : int32_t { Off = 1, Smart = 2, MainSubjectOnly = 3 };
enum class InbetweenMode : int32_t { AiInterpolation = 1, FrameBlend = 2, HoldDrawing = 3 };

// The parameter values at one render time. Each field starts at its fallback, which stays
// when the host cannot check the parameter out.
struct RetimeSettings {
  double removalMode = 1.0;         // popup value 1..3
  double sensitivity = 50.0;        // 0..100
  double cameraShakeRangePx = 0.0;  // source pixels, 0 = automatic
  double protectSceneCuts = 1.0;    // 0 or 1
  double inbetweens = 1.0;          // popup value 1..3
  double motionBlurPercent = 0.0;   // 0..100

  bool RemovalOn() const { return removalMode > 1.5; }
  bool MainSubjectOnly() const { return removalMode > 2.5; }
  double SensitivityFraction() const { return sensitivity / 100.0; }
  bool ProtectCuts() const { return protectSceneCuts > 0.5; }
  InbetweenMode Inbetweens() const { return InbetweenMode(int32_t(inbetweens + 0.5)); }
};

}  // namespace speed
