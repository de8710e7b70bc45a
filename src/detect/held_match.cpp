#include "detect/held_match.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace {

// For every A value, the B values v whose matched brightness gain * v + offset lies within the
// tolerance, as computed in double: |a - (gain * v + offset)| <= tolerance. With gain >= 0 the
// matched brightness never decreases with v, so a - it never increases and the B values that
// pass form one interval per A value, [first, first + span]; no value passes when first is
// beyond 255.
struct MatchIntervals {
  std::array<int32_t, 256> first;
  std::array<uint32_t, 256> span;
};

MatchIntervals IntervalsFor(const GainMatchResult& match) {
  std::array<double, 256> matched;
  for (int32_t v = 0; v < 256; ++v) matched[size_t(v)] = match.gain * double(v) + match.offset;
  MatchIntervals out;
  // Both ends only move upwards as a grows: a - matched[v] grows with a for every v.
  int32_t low = 0, high = -1;
  for (int32_t a = 0; a < 256; ++a) {
    while (low < 256 && !(double(a) - matched[size_t(low)] <= kHeldTolerance)) ++low;
    while (high + 1 < 256 && double(a) - matched[size_t(high) + 1] >= -kHeldTolerance) ++high;
    if (low <= high) {
      out.first[size_t(a)] = low;
      out.span[size_t(a)] = uint32_t(high - low);
    } else {
      out.first[size_t(a)] = 1 << 20;
      out.span[size_t(a)] = 0;
    }
  }
  return out;
}

bool Matches(const MatchIntervals& intervals, int32_t a, int32_t b) {
  return uint32_t(b - intervals.first[size_t(a)]) <= intervals.span[size_t(a)];
}

}  // namespace

double HeldMatch(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift, int32_t margin) {
  assert(a.size() == kGraySize && b.size() == kGraySize && margin >= 0);
  const int64_t m = std::max(margin, 0);
  if (m >= kGrayHeight - m) return 1.0;
  const GainMatchResult match = GainMatch(a, b, shift, margin);
  if (match.samples == 0) return 1.0;
  assert(match.gain >= 0.0);
  const MatchIntervals intervals = IntervalsFor(match);
  // x in [m + 1, 319 - m) with 0 < x + dx < 319; y in [m + 1, 179 - m) with 0 < y + dy < 179.
  const int64_t x0 = std::max<int64_t>(m + 1, 1 - int64_t(shift.dx));
  const int64_t x1 = std::min<int64_t>(kGrayWidth - 1 - m, kGrayWidth - 1 - int64_t(shift.dx));
  const int64_t y0 = std::max<int64_t>(m + 1, 1 - int64_t(shift.dy));
  const int64_t y1 = std::min<int64_t>(kGrayHeight - 1 - m, kGrayHeight - 1 - int64_t(shift.dy));
  if (x0 >= x1 || y0 >= y1) return 0.0;
  int64_t unmatched = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* rowA = a.data() + y * kGrayWidth;
    for (int64_t x = x0; x < x1; ++x) {
      const int32_t p = rowA[x];
      const uint8_t* centre = b.data() + (y + shift.dy) * kGrayWidth + x + shift.dx;
      bool matched = false;
      for (int64_t j = -1; j <= 1 && !matched; ++j) {
        const uint8_t* row = centre + j * kGrayWidth;
        matched = Matches(intervals, p, row[-1]) | Matches(intervals, p, row[0]) |
                  Matches(intervals, p, row[1]);
      }
      unmatched += !matched;
    }
  }
  const int64_t compared = (x1 - x0) * (y1 - y0);
  return double(unmatched) / double(compared);
}
