#include "frame_timing.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmo {

namespace {

using Wide = __int128;

// Ticks of a rate counted in half ticks, exactly: a time span `units` of the time base lies
// at SpanHalves(units) / HalfTick() half ticks.
struct TickScale {
  TickScale(Rational timeBase, Rational rate)
      : perUnit(Wide(timeBase.num) * rate.num * 2), perHalfTick(Wide(timeBase.den) * rate.den) {}
  Wide SpanHalves(Wide units) const { return units * perUnit; }
  Wide HalfTick() const { return perHalfTick; }
  Wide perUnit;
  Wide perHalfTick;
};

bool Valid(Rational q) { return q.num > 0 && q.den > 0 && q.num <= INT32_MAX && q.den <= INT32_MAX; }

// Times this far from zero are no real file's (a damaged one's, at most): they are kept out
// of the arithmetic, which then cannot overflow.
constexpr int64_t kTimeLimit = int64_t(1) << 60;

bool TimesInRange(const FrameTiming& timing) {
  auto inRange = [](int64_t t) { return t > -kTimeLimit && t < kTimeLimit; };
  return !timing.pts.empty() && inRange(timing.pts.front()) && inRange(timing.pts.back()) &&
         inRange(timing.end) && (!timing.declaredEnd || inRange(*timing.declaredEnd)) &&
         (!timing.contentEnd || inRange(*timing.contentEnd));
}

// True when the timing's times and `rate` can be placed on ticks.
bool Placeable(const FrameTiming& timing, Rational rate) {
  return Valid(rate) && Valid(timing.timeBase) && TimesInRange(timing);
}

// More ticks than a variable-rate clip may be read as (some 190 hours at 24 fps): a clip of
// damaged timestamps would otherwise take all memory. Such a clip is read frame by frame.
constexpr int64_t kMaxTicks = int64_t(1) << 24;

// The time base's units that still count as the same frame interval: timestamps rounded to
// the time base differ by a unit, rounded to milliseconds by up to a percent or so.
int64_t IntervalTolerance(int64_t interval) { return std::max<int64_t>(1, interval / 50); }

// The whole ticks of `rate` in `span` units of the time base, rounded to the nearest: a stated
// duration rounded up by less than half a frame is no loss.
int64_t WholeTicks(const FrameTiming& timing, Rational rate, Wide span) {
  if (span <= 0) return 0;
  const TickScale scale(timing.timeBase, rate);
  return int64_t(std::min<Wide>(INT32_MAX, (scale.SpanHalves(span) + scale.HalfTick()) / (2 * scale.HalfTick())));
}

// Frames the container declares after the last one in the file.
int64_t FramesAfterTheEnd(const FrameTiming& timing, Rational rate) {
  if (timing.declaredFrames > 0) return std::max<int64_t>(0, timing.declaredFrames - timing.packetsRead);
  if (!timing.declaredEnd || !Placeable(timing, rate)) return 0;
  const int64_t read = std::max({timing.end, timing.pts.back(), timing.contentEnd.value_or(INT64_MIN)});
  return WholeTicks(timing, rate, Wide(*timing.declaredEnd) - read);
}

// True when every frame lies less than half a frame away from where a constant `rate` puts
// it, counted from the first frame. Times that cannot be placed are taken as they come.
bool KeepsConstantRate(const FrameTiming& timing, Rational rate) {
  if (timing.pts.size() < 2 || !Placeable(timing, rate)) return true;
  // The last frames of a file cut short may have lost neighbours stored after them (a frame
  // is stored before those shown ahead of it): the gaps they leave do not tell the rate.
  const int64_t cut = FramesAfterTheEnd(timing, rate);
  const size_t checked = timing.pts.size() - size_t(std::min<int64_t>(cut, int64_t(timing.pts.size())));
  const TickScale scale(timing.timeBase, rate);
  const int64_t first = timing.pts.front();
  for (size_t i = 0; i < checked; ++i) {
    const Wide offset = scale.SpanHalves(Wide(timing.pts[i]) - first) - Wide(2 * i) * scale.HalfTick();
    if (offset >= scale.HalfTick() || -offset >= scale.HalfTick()) return false;
  }
  return true;
}

}  // namespace

bool IsVariableRate(const FrameTiming& timing, Rational rate) {
  return !KeepsConstantRate(timing, rate) && !(Valid(timing.baseRate) && KeepsConstantRate(timing, timing.baseRate));
}

Rational CommonRate(const FrameTiming& timing) {
  const Rational fallback = Valid(timing.baseRate) ? timing.baseRate : Rational{24, 1};
  if (!TimesInRange(timing) || !Valid(timing.timeBase)) return fallback;
  std::vector<int64_t> intervals;
  for (size_t i = 1; i < timing.pts.size(); ++i) intervals.push_back(timing.pts[i] - timing.pts[i - 1]);
  std::sort(intervals.begin(), intervals.end());
  // The widest run of intervals within tolerance of its shortest one.
  size_t best = 0, bestCount = 0;
  for (size_t s = 0, e = 0; s < intervals.size(); ++s) {
    e = std::max(e, s);
    while (e + 1 < intervals.size() && intervals[e + 1] - intervals[s] <= IntervalTolerance(intervals[s])) ++e;
    if (e - s + 1 > bestCount) {
      best = s;
      bestCount = e - s + 1;
    }
  }
  if (bestCount == 0) return fallback;
  const double units = std::accumulate(intervals.begin() + std::ptrdiff_t(best),
                                       intervals.begin() + std::ptrdiff_t(best + bestCount), 0.0) /
                       double(bestCount);
  const double tb = timing.timeBase.value();
  if (Valid(timing.baseRate)) {
    const double baseUnits = 1.0 / (timing.baseRate.value() * tb);
    if (std::fabs(baseUnits - units) <= double(IntervalTolerance(int64_t(units)))) return timing.baseRate;
  }
  const int64_t milli = std::max<int64_t>(1, std::llround(1000.0 / (units * tb)));
  const int64_t common = std::gcd(milli, int64_t(1000));
  return {milli / common, 1000 / common};
}

std::vector<int32_t> FramesOnScreen(const FrameTiming& timing, Rational rate) {
  std::vector<int32_t> shown;
  if (!Placeable(timing, rate)) return shown;
  const TickScale scale(timing.timeBase, rate);
  const int64_t first = timing.pts.front();
  const Wide end = scale.SpanHalves(std::max(Wide(timing.end), Wide(timing.pts.back()) + 1) - first);
  // Tick k's middle lies at 2k + 1 half ticks: the ticks whose middle comes before the end.
  const Wide ticks = end > scale.HalfTick() ? (end + scale.HalfTick() - 1) / (2 * scale.HalfTick()) : 1;
  if (ticks > kMaxTicks) return shown;
  shown.reserve(size_t(ticks));
  int32_t frame = 0;
  for (int64_t k = 0; k < int64_t(ticks); ++k) {
    const Wide middle = Wide(2 * k + 1) * scale.HalfTick();
    while (size_t(frame) + 1 < timing.pts.size() && scale.SpanHalves(Wide(timing.pts[size_t(frame) + 1]) - first) <= middle)
      ++frame;
    shown.push_back(frame);
  }
  return shown;
}

int64_t FramesCutOff(const FrameTiming& timing, Rational rate, int64_t framesRead) {
  if (timing.declaredFrames > 0 || !timing.declaredEnd || timing.contentEnd || !Placeable(timing, rate))
    return FramesAfterTheEnd(timing, rate);
  // The ticks of the whole stated duration: frames missing before the last one count too.
  const Wide declared = WholeTicks(timing, rate, Wide(*timing.declaredEnd) - timing.pts.front());
  return int64_t(std::max<Wide>(0, declared - framesRead));
}

}  // namespace velmo
