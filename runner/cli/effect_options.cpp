/*
 * Turns command-line words into settings, and settings into the numbers the effect's parameters
 * take. ReadEffectOptions starts from the struct's defaults and overwrites just the options that
 * were given; RetimeSettingsFor then maps the result, choices to popup positions and switches to
 * 1.0 or 0.0. Both use the same choice lists, so the order of a list fixes the values sent to the
 * effect.
 */
#include "cli/effect_options.h"

using namespace speed;

namespace velmo {
namespace {

// The popup value of a choice: its position in the list, from 1.
double PopupValue(const std::string& choice, const std::vector<std::string>& choices) {
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == choice) return double(i + 1);
  }
  // A name outside the list falls back to the first choice.
  return 1.0;
}

// In the order of the effect's "Remove Dead Frames" choices.
const std::vector<std::string> kRemovalChoices = {"off", "smart", "main", "fine", "main-fine"};
// The order counts here too: "ai" becomes 1 and "flow" becomes 4.
const std::vector<std::string> kInbetweenChoices = {"ai", "blend", "hold", "flow"};

}  // namespace

EffectOptions ReadEffectOptions(Args& args, bool interpolation) {
  EffectOptions o;
  if (auto v = args.Choice("--removal", kRemovalChoices)) o.removal = *v;
  if (auto v = args.Number("--sensitivity", 0, 100)) o.sensitivity = *v;
  if (auto v = args.Number("--shake-range", 0, 400)) o.shakeRange = *v;
  if (args.Flag("--no-protect-cuts")) o.protectSceneCuts = false;
  if (interpolation) {
    if (auto v = args.Choice("--inbetweens", kInbetweenChoices)) o.inbetweens = *v;
    if (auto v = args.Number("--motion-blur", 0, 100)) o.motionBlur = *v;
    if (args.Flag("--no-follow-camera")) o.followCamera = false;
  }
  return o;
}

RetimeSettings RetimeSettingsFor(const EffectOptions& o) {
  RetimeSettings s;
  s.removalMode = PopupValue(o.removal, kRemovalChoices);
  s.sensitivity = o.sensitivity;
  s.cameraShakeRangePx = o.shakeRange;
  s.protectSceneCuts = o.protectSceneCuts ? 1.0 : 0.0;
  s.inbetweens = PopupValue(o.inbetweens, kInbetweenChoices);
  s.motionBlurPercent = o.motionBlur;
  s.followCamera = o.followCamera ? 1.0 : 0.0;
  return s;
}

}  // namespace velmo
