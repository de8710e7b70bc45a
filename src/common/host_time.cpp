/*
 * Narrows 64-bit times to the host's 32-bit fields in up to three attempts: as given, divided by
 * the common divisor, then rescaled with rounding. Each attempt runs only when the one before does
 * not fit, so precision is lost only in the last. A lone time takes the same path with a step of
 * 0.
 */
#include "common/host_time.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace speed {

namespace {

constexpr int64_t kMaxValue = std::numeric_limits<A_long>::max();
constexpr int64_t kMinValue = std::numeric_limits<A_long>::min();
constexpr uint64_t kMaxScale = std::numeric_limits<A_u_long>::max();

bool FitsValue(int64_t v) { return v >= kMinValue && v <= kMaxValue; }

// Negating in unsigned arithmetic gives 2^63 for the lowest int64_t, where -v would overflow.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// value * scale / from, rounded toward +infinity, without overflow.
int64_t RescaleUp(int64_t value, uint64_t scale, uint64_t from) {
  const __int128 n = __int128(value) * __int128(scale);
  const __int128 d = __int128(from);
  __int128 q = n / d;
  // Division truncates toward zero, so a negative quotient is already rounded up: 7/2 goes from 3
  // to 4, -7/2 stays -3.
  if (n % d != 0 && n > 0) ++q;
  return int64_t(q);
}

// value * scale / from, to the nearest tick.
int64_t RescaleNearest(int64_t value, uint64_t scale, uint64_t from) {
  const __int128 n = __int128(value) * __int128(scale);
  const __int128 d = __int128(from);
  const __int128 q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
  return int64_t(q);
}

// The finest scale, at most `scale`, at which `value`/`scale` rounded up fits.
std::optional<uint64_t> FinestScaleFor(int64_t value, uint64_t scale) {
  const uint64_t magnitude = Magnitude(value);
  // The largest s with magnitude * s / scale <= kMaxValue - 1 (the rounding may add one).
  uint64_t s = uint64_t((__int128(kMaxValue - 1) * __int128(scale)) / __int128(magnitude));
  s = std::min({s, scale, kMaxScale});
  if (s == 0) return std::nullopt;
  return s;
}

}  // namespace

std::optional<A_Time> FitTime(int64_t value, uint64_t scale) {
  const std::optional<TimeAndStep> fitted = FitTimeAndStep(value, 0, scale);
  if (!fitted) return std::nullopt;
  return A_Time{fitted->time, fitted->scale};
}

std::optional<TimeAndStep> FitTimeAndStep(int64_t time, int64_t step, uint64_t scale) {
  if (scale == 0) return std::nullopt;
  if (FitsValue(time) && FitsValue(step) && scale <= kMaxScale) {
    return TimeAndStep{A_long(time), A_long(step), A_u_long(scale)};
  }
  // A zero operand leaves the gcd to the others. With time and step both 0, g equals scale, which
  // becomes 1 and fits below, so FinestScaleFor never divides by zero.
  const uint64_t g = std::gcd(std::gcd(Magnitude(time), Magnitude(step)), scale);
  time /= int64_t(g);
  step /= int64_t(g);
  scale /= g;
  if (FitsValue(time) && FitsValue(step) && scale <= kMaxScale) {
    return TimeAndStep{A_long(time), A_long(step), A_u_long(scale)};
  }
  // The larger magnitude sets the scale, so the other value fits too. Time 3,000,000,001 at scale
  // 1,000,000 gives s = 715,827 and t = 2,147,481,001.
  const int64_t widest = Magnitude(time) >= Magnitude(step) ? time : step;
  const std::optional<uint64_t> s = FinestScaleFor(widest, scale);
  if (!s) return std::nullopt;
  const int64_t t = RescaleUp(time, *s, scale);
  int64_t st = RescaleNearest(step, *s, scale);
  if (st == 0 && step != 0) st = step > 0 ? 1 : -1;
  if (!FitsValue(t) || !FitsValue(st)) return std::nullopt;
  return TimeAndStep{A_long(t), A_long(st), A_u_long(*s)};
}

}  // namespace speed
