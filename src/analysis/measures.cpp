#include "analysis/measures.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace speed {

namespace {

constexpr int32_t kQuarterWidth = kGrayWidth / 4;    // 80
constexpr int32_t kQuarterHeight = kGrayHeight / 4;  // 45
// From this radius on every candidate of both stages has an empty overlap, so the result no
// longer depends on the radius; capping it keeps the loops finite for any input.
constexpr int32_t kRadiusWithoutOverlap = 89;

// Positions p = start, start + step, ... below end at which p + offset lies in [0, size).
struct Range {
  int64_t first;
  int64_t end;
};

Range SteppedRange(int64_t start, int64_t end, int64_t step, int64_t offset, int64_t size) {
  int64_t first = start;
  const int64_t lowest = -offset;  // p + offset >= 0
  if (first < lowest) first += (lowest - first + step - 1) / step * step;
  return {first, std::min(end, size - offset)};
}

// Sum of |a[k] - b[k]| over k < count; integer, so any evaluation order gives the same sum.
int64_t RowSad(const uint8_t* a, const uint8_t* b, int64_t count) {
  int64_t sum = 0;
  int64_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
  if (count >= 16) {
    __m128i acc = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    if (k < count) {
      // The last 16 bytes again, with all but the count - k not yet summed masked to zero in
      // both rows, where they add nothing.
      alignas(16) static constexpr uint8_t kTailMasks[32] = {
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
      const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMasks + (count - k)));
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + count - 16));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + count - 16));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(va, mask), _mm_and_si128(vb, mask)));
      k = count;
    }
    sum = _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
  }
#endif
  for (; k < count; ++k) sum += std::abs(int32_t(a[k]) - int32_t(b[k]));
  return sum;
}

int64_t SumAbsDiff(const uint8_t* a, const uint8_t* b, int64_t count, int64_t step) {
  if (step == 1) return RowSad(a, b, count);
  int64_t sum = 0;
  for (int64_t k = 0; k < count; ++k) sum += std::abs(int32_t(a[k * step]) - int32_t(b[k * step]));
  return sum;
}

// A gray thumbnail split into its four 160 x 90 sub-images of every second pixel, so that
// comparisons on every second row and column read contiguous bytes: plane (px, py) holds
// pixels (2i + px, 2j + py).
struct ParityPlanes {
  static constexpr int32_t kWidth = kGrayWidth / 2, kHeight = kGrayHeight / 2;
  std::array<std::array<uint8_t, kWidth * kHeight>, 4> planes;

  explicit ParityPlanes(const GrayThumbnail& g) {
    for (int32_t y = 0; y < kGrayHeight; ++y) {
      const uint8_t* row = &g[size_t(y) * kGrayWidth];
      uint8_t* even = &planes[size_t((y & 1) * 2)][size_t((y >> 1) * kWidth)];
      uint8_t* odd = &planes[size_t((y & 1) * 2 + 1)][size_t((y >> 1) * kWidth)];
      int32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
      const __m128i low = _mm_set1_epi16(0x00FF);
      for (; i + 16 <= kWidth; i += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(even + i),
                         _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + i),
                         _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
      }
#endif
      for (; i < kWidth; ++i) {
        even[i] = row[2 * i];
        odd[i] = row[2 * i + 1];
      }
    }
  }
  // Pixel (x, y) of the thumbnail inside its plane.
  const uint8_t* At(int64_t x, int64_t y) const {
    return &planes[size_t((y & 1) * 2 + (x & 1))][size_t((y >> 1) * kWidth + (x >> 1))];
  }
};

// MeanAbsDiff(A, B, 320, 180, shift, margin, 2) on the parity planes of A and B.
double MeanAbsDiffStep2(const ParityPlanes& a, const ParityPlanes& b, Shift shift, int64_t m) {
  if (m >= kGrayHeight - m) return kEmptyOverlap;
  const Range rows = SteppedRange(m, kGrayHeight - m, 2, shift.dy, kGrayHeight);
  const Range cols = SteppedRange(m, kGrayWidth - m, 2, shift.dx, kGrayWidth);
  if (cols.first >= cols.end || rows.first >= rows.end) return kEmptyOverlap;
  const int64_t perRow = (cols.end - cols.first + 1) / 2;
  int64_t sum = 0, count = 0;
  for (int64_t y = rows.first; y < rows.end; y += 2) {
    sum += RowSad(a.At(cols.first, y), b.At(cols.first + shift.dx, y + shift.dy), perRow);
    count += perRow;
  }
  return double(sum) / double(count);
}

// The 80 x 45 image of 4 x 4 block means (truncated).
std::array<uint8_t, kQuarterWidth * kQuarterHeight> Quarter(const GrayThumbnail& g) {
  std::array<uint8_t, kQuarterWidth * kQuarterHeight> q{};
  std::array<int32_t, kGrayWidth> columns;
  for (int32_t by = 0; by < kQuarterHeight; ++by) {
    columns.fill(0);
    for (int32_t y = 4 * by; y < 4 * by + 4; ++y) {
      const uint8_t* row = &g[size_t(y) * kGrayWidth];
      for (int32_t x = 0; x < kGrayWidth; ++x) columns[size_t(x)] += row[x];
    }
    for (int32_t bx = 0; bx < kQuarterWidth; ++bx) {
      const int32_t* c = &columns[size_t(4 * bx)];
      q[size_t(by) * kQuarterWidth + size_t(bx)] = uint8_t((c[0] + c[1] + c[2] + c[3]) / 16);
    }
  }
  return q;
}

[[maybe_unused]] bool IsGray(const GrayThumbnail& g) { return g.size() == kGraySize; }

}  // namespace

double MeanAbsDiff(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, Shift shift,
                   int32_t margin, int32_t step) {
  assert(step > 0 && margin >= 0);
  // A negative margin would reach outside A; a step below 1 would never end.
  const int64_t m = std::max(margin, 0);
  const int64_t s = std::max(step, 1);
  if (m >= height - m) return kEmptyOverlap;
  const Range rows = SteppedRange(m, height - m, s, shift.dy, height);
  const Range cols = SteppedRange(m, width - m, s, shift.dx, width);
  if (cols.first >= cols.end || rows.first >= rows.end) return kEmptyOverlap;
  const int64_t perRow = (cols.end - cols.first + s - 1) / s;
  int64_t sum = 0, count = 0;
  for (int64_t y = rows.first; y < rows.end; y += s) {
    const int64_t rowA = y * width + cols.first;
    const int64_t rowB = (y + shift.dy) * width + cols.first + shift.dx;
    sum += SumAbsDiff(a + rowA, b + rowB, perRow, s);
    count += perRow;
  }
  if (count == 0) return kEmptyOverlap;
  return double(sum) / double(count);
}

Shift ShiftSearch(const GrayThumbnail& a, const GrayThumbnail& b, int32_t radius) {
  if (radius <= 0) return {0, 0};
  assert(IsGray(a) && IsGray(b));
  const int32_t r = std::min(radius, kRadiusWithoutOverlap);
  const auto qa = Quarter(a), qb = Quarter(b);
  const int32_t c = (r + 3) / 4, m = c + 1;
  double best = MeanAbsDiff(qa.data(), qb.data(), kQuarterWidth, kQuarterHeight, {0, 0}, m, 1);
  Shift coarse{0, 0};
  for (int32_t dy = -c; dy <= c; ++dy) {
    for (int32_t dx = -c; dx <= c; ++dx) {
      const double v =
          MeanAbsDiff(qa.data(), qb.data(), kQuarterWidth, kQuarterHeight, {dx, dy}, m, 1);
      if (v < best - 1e-9) {
        best = v;
        coarse = {dx, dy};
      }
    }
  }
  Shift result{4 * coarse.dx, 4 * coarse.dy};
  best = 1e18;
  const ParityPlanes pa(a), pb(b);
  for (int32_t dy = 4 * coarse.dy - 4; dy <= 4 * coarse.dy + 4; ++dy) {
    for (int32_t dx = 4 * coarse.dx - 4; dx <= 4 * coarse.dx + 4; ++dx) {
      if (std::abs(dx) > r || std::abs(dy) > r) continue;
      const double v = MeanAbsDiffStep2(pa, pb, {dx, dy}, r + 1);
      if (v < best - 1e-9) {
        best = v;
        result = {dx, dy};
      }
    }
  }
  return result;
}

GainMatchResult GainMatch(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift,
                          int32_t margin) {
  assert(IsGray(a) && IsGray(b) && margin >= 0);
  const int64_t m = std::max(margin, 0);
  const Range rows = SteppedRange(m, kGrayHeight - m, 2, shift.dy, kGrayHeight);
  const Range cols = SteppedRange(m, kGrayWidth - m, 2, shift.dx, kGrayWidth);
  // Sums of bytes and their squares stay far below 2^53, so integer sums equal the double
  // sums exactly in any order.
  int64_t n = 0, sumP = 0, sumQ = 0, sumPP = 0, sumQQ = 0;
  for (int64_t y = rows.first; y < rows.end; y += 2) {
    const int64_t rowA = y * kGrayWidth;
    const int64_t rowB = (y + shift.dy) * kGrayWidth + shift.dx;
    for (int64_t x = cols.first; x < cols.end; x += 2) {
      const int64_t p = a[size_t(rowA + x)], q = b[size_t(rowB + x)];
      sumP += p;
      sumQ += q;
      sumPP += p * p;
      sumQQ += q * q;
      ++n;
    }
  }
  if (n == 0) return {1.0, 0.0, 0};
  const double count = double(n);
  const double meanA = double(sumP) / count, meanB = double(sumQ) / count;
  const double varA = double(sumPP) / count - meanA * meanA;
  const double varB = double(sumQQ) / count - meanB * meanB;
  double gain = 1.0;
  if (varB > 1.0) gain = std::sqrt(std::max(varA, 0.0) / varB);
  return {gain, meanA - gain * meanB, n};
}

std::vector<uint8_t> ResidualMap(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift,
                                 int32_t margin) {
  assert(IsGray(a) && IsGray(b) && margin >= 0);
  std::vector<uint8_t> map(kResidualSize, 0);
  const GainMatchResult match = GainMatch(a, b, shift, margin);
  assert(match.gain >= 0.0);
  // Row p of the table holds the residual byte of an A value p against every B value v at
  // column v + 1, framed by 255 in columns 0 and 257. Since the gain is not negative, the
  // matched brightness never decreases with v: the byte falls (never rises) over the B
  // values whose matched brightness is at most p, the first split[p] of them, and rises
  // (never falls) over the others. The smallest byte of several B values is therefore the
  // smaller of the bytes of the largest value below the split and the smallest one above it.
  constexpr size_t kColumns = 258;
  std::vector<uint8_t> residual(256 * kColumns, 255);
  std::array<double, 256> matched;
  for (int32_t v = 0; v < 256; ++v) matched[size_t(v)] = match.gain * double(v) + match.offset;
  std::array<int16_t, 256> split;
  int16_t below = 0;
  for (int32_t p = 0; p < 256; ++p) {
    uint8_t* row = &residual[size_t(p) * kColumns + 1];
    for (int32_t v = 0; v < 256; ++v)
      row[v] = uint8_t(std::min(std::min(std::abs(double(p) - matched[size_t(v)]), kEmptyOverlap), 255.0));
    while (below < 256 && matched[size_t(below)] <= double(p)) ++below;
    split[size_t(p)] = below;
  }
  const int64_t m = std::max(margin, 0);
  // x in [m + 1, 319 - m) with x + dx in [1, 318]; y likewise with 1..178.
  const int64_t x0 = std::max<int64_t>(m + 1, 1 - int64_t(shift.dx));
  const int64_t x1 = std::min<int64_t>(kGrayWidth - 1 - m, kGrayWidth - 1 - int64_t(shift.dx));
  const int64_t y0 = std::max<int64_t>(m + 1, 1 - int64_t(shift.dy));
  const int64_t y1 = std::min<int64_t>(kGrayHeight - 1 - m, kGrayHeight - 1 - int64_t(shift.dy));
  // Per pixel of a row: the column of the largest B value below the split (0 for none) and
  // the smallest B value above it (256 for none).
  alignas(16) std::array<int16_t, kGrayWidth> lowColumn, highValue;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* rowA = a.data() + y * kGrayWidth;
    uint8_t* cells = map.data() + (y / 2) * kResidualWidth;
    // Centre of the 3 x 3 neighbourhood in B; all nine lie inside B by the ranges above.
    const uint8_t* centreRow = b.data() + (y + shift.dy) * kGrayWidth + shift.dx;
    int64_t x = x0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), none = _mm_set1_epi16(256);
    for (; x + 8 <= x1; x += 8) {
      const __m128i splits = _mm_setr_epi16(split[rowA[x]], split[rowA[x + 1]], split[rowA[x + 2]], split[rowA[x + 3]],
                                            split[rowA[x + 4]], split[rowA[x + 5]], split[rowA[x + 6]], split[rowA[x + 7]]);
      __m128i low = zero, high = none;
      for (int64_t j = -1; j <= 1; ++j) {
        for (int64_t i = -1; i <= 1; ++i) {
          const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centreRow + j * kGrayWidth + x + i));
          const __m128i v = _mm_unpacklo_epi8(bytes, zero);
          const __m128i isBelow = _mm_cmpgt_epi16(splits, v);
          low = _mm_max_epi16(low, _mm_and_si128(isBelow, _mm_add_epi16(v, one)));
          high = _mm_min_epi16(high, _mm_or_si128(_mm_and_si128(isBelow, none), _mm_andnot_si128(isBelow, v)));
        }
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(&lowColumn[0]), low);
      _mm_store_si128(reinterpret_cast<__m128i*>(&highValue[0]), high);
      for (int64_t k = 0; k < 8; ++k) {
        const uint8_t* row = &residual[size_t(rowA[x + k]) * kColumns];
        const uint8_t v = std::min(row[lowColumn[size_t(k)]], row[size_t(highValue[size_t(k)]) + 1]);
        uint8_t& cell = cells[(x + k) / 2];
        cell = std::max(cell, v);
      }
    }
#endif
    for (; x < x1; ++x) {
      const uint8_t* row = &residual[size_t(rowA[x]) * kColumns + 1];
      const uint8_t* centre = centreRow + x;
      uint8_t v = 255;
      for (int64_t j = -1; j <= 1; ++j) {
        const uint8_t* neighbours = centre + j * kGrayWidth;
        v = std::min({v, row[neighbours[-1]], row[neighbours[0]], row[neighbours[1]]});
      }
      cells[x / 2] = std::max(cells[x / 2], v);
    }
  }
  return map;
}

void ResidualPairTask::operator()(int32_t i) const {
  assert(i >= 1 && size_t(i) < grayThumbs.size() && size_t(i) < maps.size());
  if (shotIndex[size_t(i) - 1] != shotIndex[size_t(i)]) return;
  const GrayThumbnail& previous = grayThumbs[size_t(i) - 1];
  const GrayThumbnail& current = grayThumbs[size_t(i)];
  maps[size_t(i)] = ResidualMap(previous, current, ShiftSearch(previous, current, radius), margin);
}

}  // namespace speed
