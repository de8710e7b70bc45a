// The effect's controls as the command line sets them: one reading of the options and one
// mapping to the effect's parameter values, shared by `analyze` and `render`.
#pragma once

#include <string>

#include "cli/args.h"
#include "retime/retime_settings.h"

namespace velmo {

struct EffectOptions {
  std::string removal = "fine";   // "off", "smart", "main", "fine" or "main-fine"
  double sensitivity = 50.0;      // 0..100
  double shakeRange = 0.0;        // source pixels, 0 = automatic
  bool protectSceneCuts = true;
  std::string inbetweens = "ai";  // "ai", "blend", "hold" or "flow"
  double motionBlur = 0.0;        // percent
  bool followCamera = true;       // the effect's "Follow Camera Moves", on as for a new instance
};

// Takes --removal, --sensitivity, --shake-range and --no-protect-cuts from the arguments,
// and with `interpolation` also --inbetweens, --motion-blur and --no-follow-camera; a bad
// value is a usage error in `args`.
EffectOptions ReadEffectOptions(Args& args, bool interpolation);

// The effect's parameter values that the options stand for.
speed::RetimeSettings RetimeSettingsFor(const EffectOptions& options);

}  // namespace velmo
