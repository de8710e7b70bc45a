// Plain, unoptimised transcriptions of the measures, used to check the fast versions on many
// inputs. Kept as literal as possible: loops in the documented order, double arithmetic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "analysis/measures.h"

using namespace speed;

namespace reference {

// Does no bounds check, so callers must keep x in 0..319 and y in 0..179. The result is widened to
// int32_t, so sums and differences of pixels do not wrap.
inline int32_t Px(const GrayThumbnail& g, int32_t x, int32_t y) { return g[size_t(y) * 320 + size_t(x)]; }

// Averages |a(x, y) - b(x + dx, y + dy)| over the pixels inside the margin whose partner lies in
// the picture. With none left it returns 1e9, far above any real mean: height 180 with margin 90
// leaves no row.
inline double MeanAbsDiff(const uint8_t* a, const uint8_t* b, int32_t w, int32_t h, Shift s,
                          int32_t m, int32_t step) {
  if (m >= h - m) return 1e9;
  int64_t sum = 0, count = 0;
  for (int32_t y = m; y < h - m; y += step) {
    if (y + s.dy < 0 || y + s.dy >= h) continue;
    for (int32_t x = m; x < w - m; x += step) {
      if (x + s.dx < 0 || x + s.dx >= w) continue;
      sum += std::abs(int32_t(a[y * w + x]) - int32_t(b[(y + s.dy) * w + x + s.dx]));
      ++count;
    }
  }
  return count == 0 ? 1e9 : double(sum) / double(count);
}

// Searches in two stages: every shift on 4 x 4 block means first, then every pixel shift within 4
// of the winner at full size.
inline Shift ShiftSearch(const GrayThumbnail& A, const GrayThumbnail& B, int32_t r) {
  if (r <= 0) return {0, 0};
  std::vector<uint8_t> a(80 * 45), b(80 * 45);
  for (int32_t by = 0; by < 45; ++by)
    for (int32_t bx = 0; bx < 80; ++bx) {
      int32_t sa = 0, sb = 0;
      for (int32_t y = 4 * by; y < 4 * by + 4; ++y)
        for (int32_t x = 4 * bx; x < 4 * bx + 4; ++x) {
          sa += Px(A, x, y);
          sb += Px(B, x, y);
        }
      a[size_t(by * 80 + bx)] = uint8_t(sa / 16);
      b[size_t(by * 80 + bx)] = uint8_t(sb / 16);
    }
  // The coarse radius is r / 4 rounded up, so r = 5 gives 2. A margin one larger than the radius
  // keeps every shifted pixel inside the picture, so all candidates are averaged over the same
  // pixels.
  const int32_t c = (r + 3) / 4, m = c + 1;
  double best = MeanAbsDiff(a.data(), b.data(), 80, 45, {0, 0}, m, 1);
  int32_t cx = 0, cy = 0;
  for (int32_t dy = -c; dy <= c; ++dy)
    for (int32_t dx = -c; dx <= c; ++dx) {
      const double v = MeanAbsDiff(a.data(), b.data(), 80, 45, {dx, dy}, m, 1);
      // A candidate must be better by more than 1e-9, so ties keep the earlier one; here that
      // favours (0, 0), which was measured first.
      if (v < best - 1e-9) {
        best = v;
        cx = dx;
        cy = dy;
      }
    }
  Shift result{4 * cx, 4 * cy};
  // Lies above the 1e9 of an empty overlap, so the first candidate within the radius is always
  // taken. At r = 89 nothing overlaps and the answer is (-4, -4).
  best = 1e18;
  for (int32_t dy = 4 * cy - 4; dy <= 4 * cy + 4; ++dy)
    for (int32_t dx = 4 * cx - 4; dx <= 4 * cx + 4; ++dx) {
      if (std::abs(dx) > r || std::abs(dy) > r) continue;
      const double v = MeanAbsDiff(A.data(), B.data(), 320, 180, {dx, dy}, r + 1, 2);
      if (v < best - 1e-9) {
        best = v;
        result = {dx, dy};
      }
    }
  return result;
}

// Finds the gain and offset that give b the mean and spread of a, from every second pixel in each
// direction. If b is twice a, the gain is 0.5 and the offset 0.
inline GainMatchResult GainMatch(const GrayThumbnail& a, const GrayThumbnail& b, Shift s, int32_t m) {
  double sp = 0, sq = 0, spp = 0, sqq = 0;
  int64_t n = 0;
  for (int32_t y = m; y < 180 - m; y += 2) {
    for (int32_t x = m; x < 320 - m; x += 2) {
      if (x + s.dx < 0 || x + s.dx >= 320 || y + s.dy < 0 || y + s.dy >= 180) continue;
      const double p = Px(a, x, y), q = Px(b, x + s.dx, y + s.dy);
      sp += p;
      sq += q;
      spp += p * p;
      sqq += q * q;
      ++n;
    }
  }
  if (n == 0) return {1, 0, 0};
  const double ma = sp / double(n), mb = sq / double(n);
  const double va = spp / double(n) - ma * ma, vb = sqq / double(n) - mb * mb;
  double gain = 1;
  // A nearly flat b keeps gain 1, as dividing by a tiny variance would blow up its noise. Rounding
  // can leave va just below zero, hence the clamp before the root.
  if (vb > 1) gain = std::sqrt(std::max(va, 0.0) / vb);
  return {gain, ma - gain * mb, n};
}

inline std::vector<uint8_t> ResidualMap(const GrayThumbnail& a, const GrayThumbnail& b, Shift s, int32_t m) {
  // Qualified so that the literal version is used, not the fast one of the same name that it is
  // meant to check.
  const GainMatchResult g = reference::GainMatch(a, b, s, m);
  std::vector<uint8_t> map(14400, 0);
  for (int32_t y = m + 1; y < 179 - m; ++y) {
    for (int32_t x = m + 1; x < 319 - m; ++x) {
      const int32_t bx = x + s.dx, by = y + s.dy;
      // Leaves one pixel all round b for the 3 x 3 neighbourhood read below.
      if (bx < 1 || bx > 318 || by < 1 || by > 178) continue;
      double v = 1e9;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i)
          v = std::min(v, std::abs(Px(a, x, y) - (g.gain * Px(b, bx + i, by + j) + g.offset)));
      // The cast drops the fraction: a residual of 59.996 is stored as 59.
      const uint8_t r = uint8_t(std::min(v, 255.0));
      uint8_t& cell = map[size_t(y / 2) * 160 + size_t(x / 2)];
      cell = std::max(cell, r);
    }
  }
  return map;
}

// Gives the share of a's pixels whose best match in the 3 x 3 neighbourhood of b is off by more
// than 20 levels; exactly 20 still matches.
inline double HeldMatch(const GrayThumbnail& a, const GrayThumbnail& b, Shift s, int32_t m) {
  if (m >= 180 - m) return 1.0;
  const GainMatchResult g = reference::GainMatch(a, b, s, m);
  if (g.samples == 0) return 1.0;
  int64_t compared = 0, unmatched = 0;
  for (int32_t y = m + 1; y < 179 - m; ++y) {
    for (int32_t x = m + 1; x < 319 - m; ++x) {
      const int32_t bx = x + s.dx, by = y + s.dy;
      if (!(0 < bx && bx < 319 && 0 < by && by < 179)) continue;
      double best = 1e18;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i)
          best = std::min(best, std::abs(Px(a, x, y) - (g.gain * Px(b, bx + i, by + j) + g.offset)));
      ++compared;
      if (best > 20) ++unmatched;
    }
  }
  // Reached with nothing compared when the gain match had samples but the narrower loop had none:
  // margin 89 samples row 89, yet y would start at 90 and end before 90.
  return compared == 0 ? 0.0 : double(unmatched) / double(compared);
}

}  // namespace reference
