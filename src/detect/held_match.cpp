#include "detect/held_match.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace speed {

namespace {

// For every A value, the B values v whose matched brightness gain * v + offset lies within the
// tolerance, as computed in double: |a - (gain * v + offset)| <= tolerance. With gain >= 0 the
// matched brightness never decreases with v, so a - it never increases and the B values that
// pass form one interval per A value, [low, high]; low > high when none passes.
struct MatchIntervals {
  std::array<uint8_t, 256> low;
  std::array<uint8_t, 256> high;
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
      out.low[size_t(a)] = uint8_t(low);
      out.high[size_t(a)] = uint8_t(high);
    } else {
      out.low[size_t(a)] = 255;
      out.high[size_t(a)] = 0;
    }
  }
  return out;
}

// Unmatched pixels of one row of A, x in [x0, x1): no B pixel of the 3 x 3 neighbourhood of
// (x + dx, by) lies in the pixel's interval. centre points at B(x0 + dx, by).
int64_t UnmatchedInRow(const uint8_t* rowA, const uint8_t* centre, int64_t count,
                       const MatchIntervals& intervals, std::array<uint8_t, kGrayWidth>& low,
                       std::array<uint8_t, kGrayWidth>& high) {
  for (int64_t k = 0; k < count; ++k) {
    low[size_t(k)] = intervals.low[rowA[k]];
    high[size_t(k)] = intervals.high[rowA[k]];
  }
  int64_t unmatched = 0;
  int64_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i zero = _mm_setzero_si128();
  __m128i matchedCount = zero;  // per byte lane: at most 20 blocks of 16 in a row
  for (; k + 16 <= count; k += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&low[size_t(k)]));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&high[size_t(k)]));
    __m128i matched = zero;
    for (int64_t j = -1; j <= 1; ++j) {
      for (int64_t i = -1; i <= 1; ++i) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + j * kGrayWidth + i + k));
        // b lies in [lo, hi] exactly when both saturated differences are zero.
        const __m128i outside = _mm_or_si128(_mm_subs_epu8(lo, b), _mm_subs_epu8(b, hi));
        matched = _mm_or_si128(matched, _mm_cmpeq_epi8(outside, zero));
      }
    }
    matchedCount = _mm_sub_epi8(matchedCount, matched);  // matched lanes are -1
  }
  const __m128i sums = _mm_sad_epu8(matchedCount, zero);
  unmatched += k - (_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; k < count; ++k) {
    bool matched = false;
    for (int64_t j = -1; j <= 1 && !matched; ++j) {
      for (int64_t i = -1; i <= 1; ++i) {
        const uint8_t b = centre[j * kGrayWidth + i + k];
        matched |= b >= low[size_t(k)] && b <= high[size_t(k)];
      }
    }
    unmatched += !matched;
  }
  return unmatched;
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
  std::array<uint8_t, kGrayWidth> low, high;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* rowA = a.data() + y * kGrayWidth + x0;
    const uint8_t* centre = b.data() + (y + shift.dy) * kGrayWidth + x0 + shift.dx;
    unmatched += UnmatchedInRow(rowA, centre, x1 - x0, intervals, low, high);
  }
  const int64_t compared = (x1 - x0) * (y1 - y0);
  return double(unmatched) / double(compared);
}

}  // namespace speed
