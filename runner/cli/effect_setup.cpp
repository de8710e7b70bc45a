/*
 * Brings the effect to the point where it can render, and words the note on how in-betweens are
 * made. LoadEffect loads the module, sends the global and then the parameter set-up command, and
 * writes the settings last; the first step that fails fills `error` and ends it. InbetweenLine
 * needs no host and can be called separately.
 */
#include "cli/effect_setup.h"

#include "cli/ai_files.h"

using namespace speed;

namespace velmo {

namespace {

void SetParameters(Host& host, const RetimeSettings& s) {
  host.params().SetValue(RemoveDeadFrames, s.removalMode);
  host.params().SetValue(Sensitivity, s.sensitivity);
  host.params().SetValue(CameraShakeRange, s.cameraShakeRangePx);
  host.params().SetValue(ProtectSceneCuts, s.protectSceneCuts);
  host.params().SetValue(InBetweens, s.inbetweens);
  host.params().SetValue(MotionBlur, s.motionBlurPercent);
  host.params().SetValue(FollowCamera, s.followCamera);
}

}  // namespace

bool LoadEffect(Host& host, const std::string& plugin, const EffectOptions& options,
                std::string& error) {
  if (!host.LoadModule(plugin, error)) return false;
  PF_OutData out{};
  if (PF_Err err = host.Send(PF_Cmd_GLOBAL_SETUP, out)) {
    error = "the effect's global set-up failed with error " + std::to_string(err);
    return false;
  }
  if (PF_Err err = host.Send(PF_Cmd_PARAMS_SETUP, out)) {
    error = "the effect's parameter set-up failed with error " + std::to_string(err);
    return false;
  }
  SetParameters(host, RetimeSettingsFor(options));
  return true;
}

InbetweenNote InbetweenLine(const std::string& inbetweens, const std::string& plugin) {
  if (inbetweens == "blend") return {"in-betweens: frame blend"};
  if (inbetweens == "hold") return {"in-betweens: none, each drawing held"};
  if (inbetweens == "flow") return {"in-betweens: optical flow"};
  // Reached for "ai": the files are checked now, so that the note can give the reason for optical
  // flow and count as a warning.
  const AiFiles files = CheckAiFiles(plugin);
  if (!files.Usable()) return {"in-betweens: optical flow, because " + files.WhyNot(), true};
  return {"in-betweens: AI (CPU)"};
}

}  // namespace velmo
