/*
 * Checks frame rates against the range the effect reads, both for rates given as options and for
 * the footage's own rate. FootageRateOk decides in both cases and FootageRateRange words the
 * limits, so the messages agree.
 */
#include "cli/footage_rate.h"

#include <cmath>
#include <cstdio>

#include "analysis/source_info.h"

namespace velmo {

static_assert(kMinFootageRateExclusive < kMaxFootageRate);

std::string FootageRateRange() {
  char text[64];
  std::snprintf(text, sizeof text, "above %g fps, up to %g fps", kMinFootageRateExclusive, kMaxFootageRate);
  return text;
}

bool FootageRateOk(double fps) {
  return speed::HasFrameRate(fps) && fps <= kMaxFootageRate;
}

std::optional<double> FootageRateOption(Args& args, const std::string& name) {
  // The infinite bounds leave the range check to the code below, whose message states the footage
  // range. An absent option and a rejected one both return nullopt; only the rejection is recorded
  // in `args`.
  const std::optional<double> fps = args.Number(name, -HUGE_VAL, HUGE_VAL);
  if (!fps || FootageRateOk(*fps)) return fps;
  char text[32];
  std::snprintf(text, sizeof text, "%g", *fps);
  args.Reject(name + ": " + text + " fps is out of range (the effect reads footage " + FootageRateRange() + ")");
  return std::nullopt;
}

bool CheckFootageRate(const std::string& input, double fps, std::string& error) {
  if (FootageRateOk(fps)) return true;
  char text[32];
  std::snprintf(text, sizeof text, "%g", fps);
  error = input + " plays at " + text + " fps; the effect reads footage " + FootageRateRange() +
          " (--conform-fps reads it at another rate)";
  return false;
}

}  // namespace velmo
