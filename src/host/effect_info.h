// What the effect tells the host about itself.
#pragma once

#include "hostapi/effect.h"

namespace effect_info {
constexpr const char* kName = "Velmo Speed";
// After Effects finds the effect of a saved project by this name, so changing it would orphan
// existing instances.
constexpr const char* kMatchName = "VELMO Speed";
constexpr const char* kCategory = "Velmo";
constexpr const char* kEntryPoint = "EffectMain";
constexpr const char* kSupportUrl = "https://velmo.app/speed/support";

constexpr A_u_long kMajorVersion = 1;
constexpr A_u_long kMinorVersion = 2;
constexpr A_u_long kBugVersion = 2;
constexpr A_u_long kBuild = 1;
constexpr A_u_long kVersion =
    PF_VERSION(kMajorVersion, kMinorVersion, kBugVersion, PF_Stage_RELEASE, kBuild);
// Major 1 << 19, minor 2 << 15, bug 2 << 11, release stage 3 << 9 and build 1 add up to 0x91601.
static_assert(kVersion == 0x00091601);

constexpr PF_OutFlags kOutFlags = PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY |
                                  PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
constexpr PF_OutFlags2 kOutFlags2 =
    PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;
// GlobalSetup and the PiPL both take their flags from these constants, because the host expects
// the two to agree.
static_assert(kOutFlags == 0x06000006 && kOutFlags2 == 0x00001400);

constexpr A_long kReservedInfo = 8;
}  // namespace effect_info
