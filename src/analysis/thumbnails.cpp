#include "analysis/thumbnails.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <emmintrin.h>

#include "common/cpu_features.h"
#if defined(VELMO_X86_DISPATCH)
#include <immintrin.h>
#endif

namespace speed {

// Each row is reduced in two vector passes: the per-pixel terms are formed from the channels
// (the gamma table applied) four or eight pixels at a time, then added into the cell sums four
// cells at a time. A cell's sum takes its pixels in the plain order (rows, then columns), each
// lane being one cell. Terms are never negative, -0 or NaN, so adding +0 for a lane whose run
// is shorter than the others leaves its sum unchanged.

namespace {

constexpr float kChannelScale = 1.0f / 32768.0f;  // 2^-15, exact

// The source columns of each destination column c: [start[c], start[c + 1]), from the mapping
// x -> x * outWidth / width. Columns no pixel maps to get an empty run.
std::vector<int32_t> ColumnRuns(int32_t width, int32_t outWidth) {
  std::vector<int32_t> start(size_t(outWidth) + 1, width);
  for (int32_t x = width - 1; x >= 0; --x) start[size_t(int64_t(x) * outWidth / width)] = x;
  for (int32_t c = outWidth - 1; c >= 0; --c) start[size_t(c)] = std::min(start[size_t(c)], start[size_t(c) + 1]);
  return start;
}

// How many source rows map to each destination row.
std::vector<int64_t> RowCounts(int32_t height, int32_t outHeight) {
  std::vector<int64_t> counts(size_t(outHeight), 0);
  for (int32_t y = 0; y < height; ++y) ++counts[size_t(int64_t(y) * outHeight / height)];
  return counts;
}

// A cell's pixel count as a float accumulator adding 1.0 per pixel would hold it: exact up to
// 2^24, where adding 1 no longer changes it.
float FloatCount(int64_t pixels) { return float(std::min<int64_t>(pixels, int64_t(1) << 24)); }

bool IsEmpty(const World16View& world) {
  return world.width < 1 || world.height < 1 || world.pixels == nullptr;
}

// Which pixel of a row each cell adds at each step: slot j * outWidth + c holds the j-th
// column of cell c's run, or width (a term that is always 0) past the run's end.
struct CellSlots {
  int32_t outWidth = 0;
  int32_t steps = 0;          // the longest run
  int32_t uniform = 0;        // run length when every run has it (width = run * outWidth), else 0
  std::vector<int32_t> runs;  // ColumnRuns
  std::vector<int32_t> slots;

  CellSlots(int32_t width, int32_t ow) : outWidth(ow), runs(ColumnRuns(width, ow)) {
    for (int32_t c = 0; c < ow; ++c) steps = std::max(steps, Run(c));
    if (int64_t(steps) * ow == width) uniform = steps;
    slots.assign(size_t(steps) * size_t(ow), width);
    for (int32_t c = 0; c < ow; ++c)
      for (int32_t j = 0; j < Run(c); ++j) slots[size_t(j) * size_t(ow) + size_t(c)] = runs[size_t(c)] + j;
  }
  int32_t Run(int32_t c) const { return runs[size_t(c) + 1] - runs[size_t(c)]; }
};

// The terms of one row, in planes of `stride` floats (the gray term and/or the red, green and
// blue terms), each with room for the pixels in groups of eight and the always-zero term at
// index width.
class RowTerms {
 public:
  RowTerms(int32_t width, int32_t planes)
      : stride_((size_t(width) + 1 + 7) / 8 * 8), values_(size_t(planes) * stride_, 0.0f) {}
  float* Plane(int32_t k) { return &values_[size_t(k) * stride_]; }
  size_t Stride() const { return stride_; }

 private:
  size_t stride_;
  std::vector<float> values_;
};

// Channel values above 32,768 read as 32,768 (unsigned 16-bit lanes).
inline __m128i Clamp16(__m128i v) {
  return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(int16_t(0x8000))));
}

// Four ARGB pixels (32 bytes) as clamped channels: alpha and red in ar, green and blue in gb.
inline void Deinterleave4(const uint8_t* src, __m128i& ar, __m128i& gb) {
  const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  const __m128i t0 = _mm_unpacklo_epi16(p01, p23), t1 = _mm_unpackhi_epi16(p01, p23);
  ar = Clamp16(_mm_unpacklo_epi16(t0, t1));  // a0..a3 r0..r3
  gb = Clamp16(_mm_unpackhi_epi16(t0, t1));  // g0..g3 b0..b3
}

// The per-pixel terms from alpha (0..32,768) and the table's red, green, blue, into the planes
// t, t + stride, ...: first the gray term when kGray, then the three colour terms when kColor.
//   gray:   ((r * 0.299 + g * 0.587) + b * 0.114) * alpha * 2^-15
//   colour: (alpha * 2^-15) * channel, for each channel.
template <bool kGray, bool kColor>
inline void Terms4(__m128 a, __m128 r, __m128 g, __m128 b, float* t, size_t stride) {
  const __m128 scale = _mm_set1_ps(kChannelScale);
  if constexpr (kGray) {
    const __m128 luma = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(0.299f)),
                                              _mm_mul_ps(g, _mm_set1_ps(0.587f))),
                                   _mm_mul_ps(b, _mm_set1_ps(0.114f)));
    _mm_storeu_ps(t, _mm_mul_ps(_mm_mul_ps(luma, a), scale));
    t += stride;
  }
  if constexpr (kColor) {
    const __m128 as = _mm_mul_ps(a, scale);
    _mm_storeu_ps(t, _mm_mul_ps(as, r));
    _mm_storeu_ps(t + stride, _mm_mul_ps(as, g));
    _mm_storeu_ps(t + 2 * stride, _mm_mul_ps(as, b));
  }
}

template <bool kGray, bool kColor>
void TermOfPixel(const uint8_t* src, const GammaTable& gamma, float* t, size_t stride) {
  uint16_t p[4];
  std::memcpy(p, src, sizeof p);
  const float alpha = float(std::min<uint16_t>(p[0], GammaTable::kMaxChannel));
  if constexpr (kGray) {
    const float luma = (gamma[p[1]] * 0.299f + gamma[p[2]] * 0.587f) + gamma[p[3]] * 0.114f;
    t[0] = luma * alpha * kChannelScale;
    t += stride;
  }
  if constexpr (kColor) {
    const float a = alpha * kChannelScale;
    t[0] = a * gamma[p[1]];
    t[stride] = a * gamma[p[2]];
    t[2 * stride] = a * gamma[p[3]];
  }
}

// Terms of pixels [x, width) of a row: four at a time, then one by one. A linear table holds
// float(i) * 2^-15, which is computed instead of looked up.
template <bool kGray, bool kColor>
void RowTermsFrom(int32_t x, const uint8_t* src, int32_t width, const GammaTable& gamma, float* t,
                  size_t stride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(kChannelScale);
  const float* table = gamma.Values();
  for (; x + 4 <= width; x += 4) {
    __m128i ar, gb;
    Deinterleave4(src + size_t(x) * 8, ar, gb);
    const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(ar, zero));
    __m128 r, g, b;
    if (gamma.IsLinear()) {
      r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(ar, zero)), scale);
      g = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(gb, zero)), scale);
      b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(gb, zero)), scale);
    } else {
      alignas(16) uint16_t i[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(i), ar);
      _mm_store_si128(reinterpret_cast<__m128i*>(i + 8), gb);
      r = _mm_setr_ps(table[i[4]], table[i[5]], table[i[6]], table[i[7]]);
      g = _mm_setr_ps(table[i[8]], table[i[9]], table[i[10]], table[i[11]]);
      b = _mm_setr_ps(table[i[12]], table[i[13]], table[i[14]], table[i[15]]);
    }
    Terms4<kGray, kColor>(a, r, g, b, t + x, stride);
  }
  for (; x < width; ++x) TermOfPixel<kGray, kColor>(src + size_t(x) * 8, gamma, t + x, stride);
}

#if defined(VELMO_X86_DISPATCH)
template <bool kGray, bool kColor>
__attribute__((target("avx2"))) inline void Terms8(__m256 a, __m256 r, __m256 g, __m256 b,
                                                   float* t, size_t stride) {
  const __m256 scale = _mm256_set1_ps(kChannelScale);
  if constexpr (kGray) {
    const __m256 luma = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(0.299f)),
                                                    _mm256_mul_ps(g, _mm256_set1_ps(0.587f))),
                                      _mm256_mul_ps(b, _mm256_set1_ps(0.114f)));
    _mm256_storeu_ps(t, _mm256_mul_ps(_mm256_mul_ps(luma, a), scale));
    t += stride;
  }
  if constexpr (kColor) {
    const __m256 as = _mm256_mul_ps(a, scale);
    _mm256_storeu_ps(t, _mm256_mul_ps(as, r));
    _mm256_storeu_ps(t + stride, _mm256_mul_ps(as, g));
    _mm256_storeu_ps(t + 2 * stride, _mm256_mul_ps(as, b));
  }
}

// Eight clamped channel values through a linear table: float(i) * 2^-15.
__attribute__((target("avx2"))) inline __m256 LinearChannel8(__m128i lanes, __m256 scale) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(lanes)), scale);
}

// The same terms eight pixels at a time for a linear table; returns the first pixel not done.
// (Table lookups stay scalar: gathers were slower than plain loads where measured.)
template <bool kGray, bool kColor>
__attribute__((target("avx2"))) int32_t LinearRowTermsAvx2(const uint8_t* src, int32_t width,
                                                           float* t, size_t stride) {
  const __m256 scale = _mm256_set1_ps(kChannelScale);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i ar0, gb0, ar1, gb1;
    Deinterleave4(src + size_t(x) * 8, ar0, gb0);
    Deinterleave4(src + size_t(x) * 8 + 32, ar1, gb1);
    const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_unpacklo_epi64(ar0, ar1)));
    Terms8<kGray, kColor>(a, LinearChannel8(_mm_unpackhi_epi64(ar0, ar1), scale),
                  LinearChannel8(_mm_unpacklo_epi64(gb0, gb1), scale),
                  LinearChannel8(_mm_unpackhi_epi64(gb0, gb1), scale), t + x, stride);
  }
  return x;
}

// Sixteen pixels or cells at a time where AVX-512 is there.
// GCC 12 warns inside its own AVX-512 headers (their "undefined" vectors) at -O3.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

template <bool kGray, bool kColor>
VELMO_AVX512 inline void Terms16(__m512 a, __m512 r, __m512 g, __m512 b, float* t, size_t stride) {
  const __m512 scale = _mm512_set1_ps(kChannelScale);
  if constexpr (kGray) {
    const __m512 luma = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(r, _mm512_set1_ps(0.299f)),
                                                    _mm512_mul_ps(g, _mm512_set1_ps(0.587f))),
                                      _mm512_mul_ps(b, _mm512_set1_ps(0.114f)));
    _mm512_storeu_ps(t, _mm512_mul_ps(_mm512_mul_ps(luma, a), scale));
    t += stride;
  }
  if constexpr (kColor) {
    const __m512 as = _mm512_mul_ps(a, scale);
    _mm512_storeu_ps(t, _mm512_mul_ps(as, r));
    _mm512_storeu_ps(t + stride, _mm512_mul_ps(as, g));
    _mm512_storeu_ps(t + 2 * stride, _mm512_mul_ps(as, b));
  }
}

// Sixteen 16-bit channel values as floats.
VELMO_AVX512 inline __m512 Floats16(__m256i lanes) { return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(lanes)); }

// LinearRowTermsAvx2 sixteen pixels at a time: two permutes take two channels of sixteen
// pixels each, which are clamped together.
template <bool kGray, bool kColor>
VELMO_AVX512 int32_t LinearRowTermsAvx512(const uint8_t* src, int32_t width, float* t, size_t stride) {
  // Lanes 0-15 take channel c of pixels 0-15, lanes 16-31 channel c + 1 (4 x 16-bit each).
  alignas(64) int16_t ar[32], gb[32];
  for (int16_t j = 0; j < 16; ++j) {
    ar[j] = int16_t(4 * j), ar[j + 16] = int16_t(4 * j + 1);
    gb[j] = int16_t(4 * j + 2), gb[j + 16] = int16_t(4 * j + 3);
  }
  const __m512i arIndex = _mm512_load_si512(ar), gbIndex = _mm512_load_si512(gb);
  const __m512i limit = _mm512_set1_epi16(int16_t(0x8000));
  const __m512 scale = _mm512_set1_ps(kChannelScale);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512i p0 = _mm512_loadu_si512(src + size_t(x) * 8), p1 = _mm512_loadu_si512(src + size_t(x) * 8 + 64);
    const __m512i alphaRed = _mm512_min_epu16(_mm512_permutex2var_epi16(p0, arIndex, p1), limit);
    const __m512i greenBlue = _mm512_min_epu16(_mm512_permutex2var_epi16(p0, gbIndex, p1), limit);
    Terms16<kGray, kColor>(Floats16(_mm512_castsi512_si256(alphaRed)),
                           _mm512_mul_ps(Floats16(_mm512_extracti64x4_epi64(alphaRed, 1)), scale),
                           _mm512_mul_ps(Floats16(_mm512_castsi512_si256(greenBlue)), scale),
                           _mm512_mul_ps(Floats16(_mm512_extracti64x4_epi64(greenBlue, 1)), scale), t + x,
                           stride);
  }
  return x;
}

// AddToCells for runs of 2 or 4 pixels (`run`), sixteen cells at a time, each cell's terms
// added in order; returns the cells done.
VELMO_AVX512 int32_t AddToUniformCellsAvx512(const float* terms, int32_t run, int32_t outWidth, float* sums) {
  alignas(64) int32_t pick[4][16];  // lanes 0-7: term o of cells 0-7 of two vectors
  for (int32_t o = 0; o < 4; ++o)
    for (int32_t j = 0; j < 16; ++j) pick[o][j] = run * (j % 8) + o;
  int32_t c = 0;
  if (run == 2) {
    const __m512i even = _mm512_load_si512(pick[0]), odd = _mm512_load_si512(pick[1]);
    for (; c + 16 <= outWidth; c += 16) {
      const __m512 a = _mm512_loadu_ps(terms + 2 * c), b = _mm512_loadu_ps(terms + 2 * c + 16);
      // Cells 0-7 from a, 8-15 from b, each in lanes 0-7 of its permute.
      const __m512 lo0 = _mm512_permutexvar_ps(even, a), hi0 = _mm512_permutexvar_ps(even, b);
      const __m512 lo1 = _mm512_permutexvar_ps(odd, a), hi1 = _mm512_permutexvar_ps(odd, b);
      __m512 s = _mm512_loadu_ps(sums + c);
      s = _mm512_add_ps(s, _mm512_shuffle_f32x4(lo0, hi0, 0x44));
      s = _mm512_add_ps(s, _mm512_shuffle_f32x4(lo1, hi1, 0x44));
      _mm512_storeu_ps(sums + c, s);
    }
  } else if (run == 4) {
    __m512i index[4];
    for (int32_t o = 0; o < 4; ++o) index[o] = _mm512_load_si512(pick[o]);
    for (; c + 16 <= outWidth; c += 16) {
      const float* t = terms + 4 * c;
      const __m512 t0 = _mm512_loadu_ps(t), t1 = _mm512_loadu_ps(t + 16);
      const __m512 t2 = _mm512_loadu_ps(t + 32), t3 = _mm512_loadu_ps(t + 48);
      __m512 s = _mm512_loadu_ps(sums + c);
      for (int32_t o = 0; o < 4; ++o) {
        const __m512 lo = _mm512_permutex2var_ps(t0, index[o], t1), hi = _mm512_permutex2var_ps(t2, index[o], t3);
        s = _mm512_add_ps(s, _mm512_shuffle_f32x4(lo, hi, 0x44));
      }
      _mm512_storeu_ps(sums + c, s);
    }
  }
  return c;
}
#pragma GCC diagnostic pop
#endif

// The terms of row y of the world, with the zero term after the last pixel.
template <bool kGray, bool kColor>
void RowTermsOf(const World16View& world, int32_t y, const GammaTable& gamma, RowTerms& terms) {
  const auto* src = static_cast<const uint8_t*>(world.pixels) + size_t(y) * world.rowBytes;
  float* t = terms.Plane(0);
  int32_t x = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx512) && gamma.IsLinear())
    x = LinearRowTermsAvx512<kGray, kColor>(src, world.width, t, terms.Stride());
  if (CpuHas(CpuLevel::kAvx2) && gamma.IsLinear())
    x += LinearRowTermsAvx2<kGray, kColor>(src + size_t(x) * 8, world.width - x, t + x, terms.Stride());
#endif
  RowTermsFrom<kGray, kColor>(x, src, world.width, gamma, t, terms.Stride());
}

// Adds one row of terms (index width holds 0) into the sums of one row of cells.
void AddToCells(const float* terms, const CellSlots& cells, float* sums) {
  const int32_t ow = cells.outWidth;
  int32_t c = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx512)) c = AddToUniformCellsAvx512(terms, cells.uniform, ow, sums);
#endif
  for (; c < ow; c += 4) {
    __m128 s = _mm_loadu_ps(sums + c);
    if (cells.uniform == 2) {
      const __m128 a = _mm_loadu_ps(terms + 2 * c), b = _mm_loadu_ps(terms + 2 * c + 4);
      s = _mm_add_ps(s, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      s = _mm_add_ps(s, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    } else if (cells.uniform == 4) {
      __m128 t0 = _mm_loadu_ps(terms + 4 * c), t1 = _mm_loadu_ps(terms + 4 * c + 4);
      __m128 t2 = _mm_loadu_ps(terms + 4 * c + 8), t3 = _mm_loadu_ps(terms + 4 * c + 12);
      _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
      s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(s, t0), t1), t2), t3);
    } else {
      for (int32_t j = 0; j < cells.steps; ++j) {
        const int32_t* at = &cells.slots[size_t(j) * size_t(ow) + size_t(c)];
        s = _mm_add_ps(s, _mm_setr_ps(terms[at[0]], terms[at[1]], terms[at[2]], terms[at[3]]));
      }
    }
    _mm_storeu_ps(sums + c, s);
  }
}

// Means of four cells as bytes (one per 32-bit lane): 255 at 1.0 or more, else rounded; empty
// or non-positive cells 0. Limiting the mean to [0, 1] gives the same bytes (0.5 and 255.5
// truncate to 0 and 255), and the maximum takes 0 for the NaN of an empty cell (0 / 0).
inline __m128i CellBytes4(const float* sums, const float* counts) {
  const __m128 mean = _mm_div_ps(_mm_loadu_ps(sums), _mm_loadu_ps(counts));
  const __m128 limited = _mm_min_ps(_mm_max_ps(mean, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(limited, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

// Bytes of a thumbnail from its planar sums (1 or 3 planes of ow x oh cells), channels
// interleaved per cell.
std::vector<uint8_t> ThumbnailBytes(const std::vector<float>& sums, const World16View& world,
                                    int32_t ow, int32_t oh, int32_t channels) {
  const size_t cells = size_t(ow) * size_t(oh);
  std::vector<uint8_t> out(cells * size_t(channels), 0);
  if (IsEmpty(world)) return out;
  const std::vector<int64_t> rowCounts = RowCounts(world.height, oh);
  const std::vector<int32_t> runs = ColumnRuns(world.width, ow);
  std::vector<float> counts(static_cast<size_t>(ow));
  for (int32_t cy = 0; cy < oh; ++cy) {
    // Most rows of cells hold as many source rows as the one before.
    if (cy == 0 || rowCounts[size_t(cy)] != rowCounts[size_t(cy) - 1]) {
      for (int32_t c = 0; c < ow; ++c)
        counts[size_t(c)] = FloatCount(rowCounts[size_t(cy)] * (runs[size_t(c) + 1] - runs[size_t(c)]));
    }
    const size_t row = size_t(cy) * size_t(ow);
    for (int32_t c = 0; c < ow; c += 4) {
      const size_t k = row + size_t(c);
      const float* count = &counts[size_t(c)];
      if (channels == 1) {
        const __m128i b = CellBytes4(&sums[k], count);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(b, b), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(packed);
        std::memcpy(&out[k], &four, 4);
      } else {
        // Red, green and blue of each cell in the low three bytes of its lane.
        const __m128i rgb = _mm_or_si128(
            _mm_or_si128(CellBytes4(&sums[k], count),
                         _mm_slli_epi32(CellBytes4(&sums[cells + k], count), 8)),
            _mm_slli_epi32(CellBytes4(&sums[2 * cells + k], count), 16));
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), rgb);
        for (size_t m = 0; m < 4; ++m) {
          const uint8_t bytes[3] = {uint8_t(lanes[m]), uint8_t(lanes[m] >> 8), uint8_t(lanes[m] >> 16)};
          std::memcpy(&out[(k + m) * 3], bytes, 3);
        }
      }
    }
  }
  return out;
}

// The cell sums of the thumbnails asked for (gray: kGraySize; colour: three planes of
// 160 x 90), from one pass over the world's rows.
template <bool kGray, bool kColor>
void AddWorld(const World16View& world, const GammaTable& gamma, float* gray, float* color) {
  if (IsEmpty(world)) return;
  constexpr size_t colorCells = size_t(kColorWidth) * kColorHeight;
  const CellSlots grayCells(world.width, kGrayWidth);
  const CellSlots colorCellsOf(world.width, kColorWidth);
  RowTerms terms(world.width, (kGray ? 1 : 0) + (kColor ? 3 : 0));
  for (int32_t y = 0; y < world.height; ++y) {
    RowTermsOf<kGray, kColor>(world, y, gamma, terms);
    if constexpr (kGray) {
      const size_t cy = size_t(int64_t(y) * kGrayHeight / world.height);
      AddToCells(terms.Plane(0), grayCells, gray + cy * kGrayWidth);
    }
    if constexpr (kColor) {
      const size_t cy = size_t(int64_t(y) * kColorHeight / world.height);
      for (int32_t ch = 0; ch < 3; ++ch) {
        AddToCells(terms.Plane((kGray ? 1 : 0) + ch), colorCellsOf,
                   color + size_t(ch) * colorCells + cy * kColorWidth);
      }
    }
  }
}

}  // namespace

GammaTable::GammaTable(float gamma) : values_(size_t(kMaxChannel) + 1), linear_(!(gamma > 1.0f)) {
  for (int32_t i = 0; i <= kMaxChannel; ++i) {
    const float d = float(i) * kChannelScale;
    values_[size_t(i)] = (gamma > 1.0f && d > 0.0f) ? std::pow(d, 1.0f / gamma) : d;
  }
}

std::shared_ptr<const GammaTable> GammaTableCache::TableFor(float gamma) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Compared bit for bit, so that a NaN gamma finds its table again too.
  if (!last_ || std::memcmp(&lastGamma_, &gamma, sizeof gamma) != 0) {
    last_ = std::make_shared<const GammaTable>(gamma);
    lastGamma_ = gamma;
  }
  return last_;
}

std::vector<float> GrayCellSums(const World16View& world, const GammaTable& gamma) {
  std::vector<float> sums(kGraySize, 0.0f);
  AddWorld<true, false>(world, gamma, sums.data(), nullptr);
  return sums;
}

std::vector<float> ColorCellSums(const World16View& world, const GammaTable& gamma) {
  std::vector<float> sums(size_t(kColorWidth) * kColorHeight * 3, 0.0f);
  AddWorld<false, true>(world, gamma, nullptr, sums.data());
  return sums;
}

GrayThumbnail MakeGrayThumbnail(const World16View& world, const GammaTable& gamma) {
  return ThumbnailBytes(GrayCellSums(world, gamma), world, kGrayWidth, kGrayHeight, 1);
}

ColorThumbnail MakeColorThumbnail(const World16View& world, const GammaTable& gamma) {
  return ThumbnailBytes(ColorCellSums(world, gamma), world, kColorWidth, kColorHeight, 3);
}

Thumbnails MakeThumbnails(const World16View& world, const GammaTable& gamma) {
  std::vector<float> gray(kGraySize, 0.0f);
  std::vector<float> color(size_t(kColorWidth) * kColorHeight * 3, 0.0f);
  AddWorld<true, true>(world, gamma, gray.data(), color.data());
  return {ThumbnailBytes(gray, world, kGrayWidth, kGrayHeight, 1),
          ThumbnailBytes(color, world, kColorWidth, kColorHeight, 3)};
}

}  // namespace speed
