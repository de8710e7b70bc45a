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
  FollowCamera = 11,
  ParamCount = 12
};

// Popup values are stored in projects: new choices only ever go at the end.
enum class RemovalMode : int32_t {
  Off = 1,
  Smart = 2,
  MainSubjectOnly = 3,
  SmartFineDetail = 4,
  MainSubjectFineDetail = 5
};
enum class InbetweenMode : int32_t {
  AiInterpolation = 1,
  FrameBlend = 2,
  HoldDrawing = 3,
  OpticalFlow = 4
};

// The parameter values at one render time. Each field starts at its fallback, which stays
// when the host cannot check the parameter out.
struct RetimeSettings {
  double removalMode = 1.0;         // popup value 1..5
  double sensitivity = 50.0;        // 0..100
  double cameraShakeRangePx = 0.0;  // source pixels, 0 = automatic
  double protectSceneCuts = 1.0;    // 0 or 1
  double inbetweens = 1.0;          // popup value 1..4
  double motionBlurPercent = 0.0;   // 0..100
  // Off when it cannot be read: a project saved before the checkbox existed renders as it did.
  double followCamera = 0.0;        // 0 or 1

  // The choice nearest the value (a half rounds down); outside 1..5 the nearest end.
  RemovalMode Removal() const {
    if (!(removalMode > 1.5)) return RemovalMode::Off;
    if (!(removalMode > 2.5)) return RemovalMode::Smart;
    if (!(removalMode > 3.5)) return RemovalMode::MainSubjectOnly;
    if (!(removalMode > 4.5)) return RemovalMode::SmartFineDetail;
    return RemovalMode::MainSubjectFineDetail;
  }
  bool RemovalOn() const { return Removal() != RemovalMode::Off; }
  bool MainSubjectOnly() const {
    return Removal() == RemovalMode::MainSubjectOnly || Removal() == RemovalMode::MainSubjectFineDetail;
  }
  bool FineDetail() const {
    return Removal() == RemovalMode::SmartFineDetail || Removal() == RemovalMode::MainSubjectFineDetail;
  }
  double SensitivityFraction() const { return sensitivity / 100.0; }
  bool ProtectCuts() const { return protectSceneCuts > 0.5; }
  bool FollowCameraMoves() const { return followCamera > 0.5; }
  InbetweenMode Inbetweens() const { return InbetweenMode(int32_t(inbetweens + 0.5)); }
};

}  // namespace speed
