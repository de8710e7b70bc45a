// The effect's parameters: their declaration to the host, the enabling of the controls
// that depend on the removal mode, and the snapshot of their values at one render time.
#pragma once

#include <cstdint>

#include "hostapi/effect.h"
#include "retime/retime_settings.h"

namespace speed {

// Disk ids, stored in projects: never renumber.
enum DiskId : A_long {
  kRemoveDeadFramesId = 9,
  kSensitivityId = 4,
  kCameraShakeRangeId = 5,
  kProtectSceneCutsId = 6,
  kInBetweensId = 7,
  kRemovalGroupId = 11,
  kRemovalGroupEndId = 12,
  kInterpolationGroupId = 13,
  kInterpolationGroupEndId = 14,
  kMotionBlurId = 10,
  kFollowCameraId = 15
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// Reads one parameter at the current time; leaves value unchanged when the checkout fails.
void ReadParamValue(PF_InData* in_data, int32_t index, double& value);

// Reads parameters 2, 3, 4, 5, 8, 9, 11 in that order.
RetimeSettings ReadRetimeSettings(PF_InData* in_data);

}  // namespace speed
