#include "analysis/thumbnails.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

// Each row is reduced in three vector passes: its channels are read into planar floats (the
// gamma table applied), the per-pixel terms are formed four pixels at a time, and the terms
// are added into the cell sums four cells at a time. A cell's sum takes its pixels in the
// plain order (rows, then columns), each lane being one cell. Terms are never negative, -0 or
// NaN, so adding +0 for a lane whose run is shorter than the others leaves its sum unchanged.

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

// One row's channels as planar floats, each with room for a multiple of four pixels plus the
// always-zero pixel at index width: alpha (0..32,768) and the gamma table's red, green, blue.
struct RowChannels {
  std::vector<float> alpha, red, green, blue;
  std::vector<uint16_t> index;  // clamped channel values, for the table lookups

  explicit RowChannels(int32_t width) {
    const size_t n = (size_t(width) + 1 + 3) / 4 * 4;
    for (auto* v : {&alpha, &red, &green, &blue}) v->assign(n, 0.0f);
    index.assign(n * 3, 0);
  }
};

// Channel values above 32,768 read as 32,768 (unsigned 16-bit lanes).
inline __m128i Clamp16(__m128i v) {
  return _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(int16_t(0x8000))));
}

// Reads row y into planar channels. A linear table holds float(i) * 2^-15, which is computed
// instead of looked up.
void LoadRow(const World16View& world, int32_t y, const GammaTable& gamma, RowChannels& row) {
  const auto* src = static_cast<const uint8_t*>(world.pixels) + size_t(y) * world.rowBytes;
  const int32_t width = world.width;
  const bool linear = gamma.IsLinear();
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(kChannelScale);
  uint16_t* index = row.index.data();
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 8));
    const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 8 + 16));
    const __m128i t0 = _mm_unpacklo_epi16(p01, p23), t1 = _mm_unpackhi_epi16(p01, p23);
    const __m128i ar = Clamp16(_mm_unpacklo_epi16(t0, t1));  // a0..a3 r0..r3
    const __m128i gb = Clamp16(_mm_unpackhi_epi16(t0, t1));  // g0..g3 b0..b3
    _mm_storeu_ps(&row.alpha[size_t(x)], _mm_cvtepi32_ps(_mm_unpacklo_epi16(ar, zero)));
    if (linear) {
      _mm_storeu_ps(&row.red[size_t(x)], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(ar, zero)), scale));
      _mm_storeu_ps(&row.green[size_t(x)], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(gb, zero)), scale));
      _mm_storeu_ps(&row.blue[size_t(x)], _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(gb, zero)), scale));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(index + 3 * size_t(x)), _mm_unpackhi_epi64(ar, ar));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 3 * size_t(x) + 4), gb);
    }
  }
  const float* table = gamma.Values();
  if (!linear) {
    for (int32_t k = 0; k < x; k += 4) {
      const uint16_t* i = index + 3 * size_t(k);
      for (int32_t m = 0; m < 4; ++m) {
        row.red[size_t(k + m)] = table[i[m]];
        row.green[size_t(k + m)] = table[i[4 + m]];
        row.blue[size_t(k + m)] = table[i[8 + m]];
      }
    }
  }
  for (; x < width; ++x) {
    uint16_t p[4];
    std::memcpy(p, src + size_t(x) * 8, sizeof p);
    row.alpha[size_t(x)] = float(std::min<uint16_t>(p[0], GammaTable::kMaxChannel));
    row.red[size_t(x)] = gamma[p[1]];
    row.green[size_t(x)] = gamma[p[2]];
    row.blue[size_t(x)] = gamma[p[3]];
  }
}

// Adds one row of terms (index width holds 0) into the sums of one row of cells.
void AddToCells(const float* terms, const CellSlots& cells, float* sums) {
  const int32_t ow = cells.outWidth;
  for (int32_t c = 0; c < ow; c += 4) {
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

// Mean of each cell as a byte: 255 at 1.0 or more, else rounded; empty or non-positive cells
// 0. Limiting the mean to [0, 1] gives the same bytes (0.5 and 255.5 truncate to 0 and 255),
// and the maximum takes 0 for the NaN of an empty cell (0 / 0).
void CellBytes(const float* sums, const float* counts, int32_t n, int32_t stride, uint8_t* out) {
  for (int32_t c = 0; c < n; c += 4) {
    const __m128 mean = _mm_div_ps(_mm_loadu_ps(sums + c), _mm_loadu_ps(counts + c));
    const __m128 limited = _mm_min_ps(_mm_max_ps(mean, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    alignas(16) int32_t bytes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                    _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(limited, _mm_set1_ps(255.0f)),
                                                _mm_set1_ps(0.5f))));
    for (int32_t k = 0; k < 4; ++k) out[size_t(c + k) * size_t(stride)] = uint8_t(bytes[k]);
  }
}

// Bytes of a thumbnail from its planar sums (channels planes of ow x oh cells), interleaved.
std::vector<uint8_t> ThumbnailBytes(const std::vector<float>& sums, const World16View& world,
                                    int32_t ow, int32_t oh, int32_t channels) {
  std::vector<uint8_t> out(size_t(ow) * size_t(oh) * size_t(channels), 0);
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
    for (int32_t ch = 0; ch < channels; ++ch) {
      const size_t cell = size_t(cy) * size_t(ow);
      CellBytes(&sums[size_t(ch) * size_t(ow) * size_t(oh) + cell], counts.data(), ow, channels,
                &out[cell * size_t(channels) + size_t(ch)]);
    }
  }
  return out;
}

static_assert(kGrayWidth % 4 == 0 && kColorWidth % 4 == 0, "cells go four at a time");

}  // namespace

GammaTable::GammaTable(float gamma) : values_(size_t(kMaxChannel) + 1), linear_(!(gamma > 1.0f)) {
  for (int32_t i = 0; i <= kMaxChannel; ++i) {
    const float d = float(i) * kChannelScale;
    values_[size_t(i)] = (gamma > 1.0f && d > 0.0f) ? std::pow(d, 1.0f / gamma) : d;
  }
}

std::vector<float> GrayCellSums(const World16View& world, const GammaTable& gamma) {
  constexpr int32_t ow = kGrayWidth, oh = kGrayHeight;
  std::vector<float> sum(kGraySize, 0.0f);
  if (IsEmpty(world)) return sum;
  const CellSlots cells(world.width, ow);
  RowChannels row(world.width);
  std::vector<float> terms(row.alpha.size(), 0.0f);
  const __m128 wr = _mm_set1_ps(0.299f), wg = _mm_set1_ps(0.587f), wb = _mm_set1_ps(0.114f);
  const __m128 scale = _mm_set1_ps(kChannelScale);
  for (int32_t y = 0; y < world.height; ++y) {
    LoadRow(world, y, gamma, row);
    // Luminance times alpha times 2^-15, as ((r * 0.299 + g * 0.587) + b * 0.114) * a * 2^-15.
    for (size_t x = 0; x < size_t(world.width); x += 4) {
      const __m128 luma = _mm_add_ps(
          _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&row.red[x]), wr), _mm_mul_ps(_mm_loadu_ps(&row.green[x]), wg)),
          _mm_mul_ps(_mm_loadu_ps(&row.blue[x]), wb));
      _mm_storeu_ps(&terms[x], _mm_mul_ps(_mm_mul_ps(luma, _mm_loadu_ps(&row.alpha[x])), scale));
    }
    terms[size_t(world.width)] = 0.0f;
    AddToCells(terms.data(), cells, &sum[size_t(int64_t(y) * oh / world.height) * ow]);
  }
  return sum;
}

std::vector<float> ColorCellSums(const World16View& world, const GammaTable& gamma) {
  constexpr int32_t ow = kColorWidth, oh = kColorHeight;
  constexpr size_t cellCount = size_t(ow) * oh;
  std::vector<float> sums(cellCount * 3, 0.0f);  // red plane, green plane, blue plane
  if (IsEmpty(world)) return sums;
  const CellSlots cells(world.width, ow);
  RowChannels row(world.width);
  std::vector<float> terms(row.alpha.size() * 3, 0.0f);
  const size_t plane = row.alpha.size();
  const __m128 scale = _mm_set1_ps(kChannelScale);
  for (int32_t y = 0; y < world.height; ++y) {
    LoadRow(world, y, gamma, row);
    // a * T[channel] with a = alpha * 2^-15.
    for (size_t x = 0; x < size_t(world.width); x += 4) {
      const __m128 a = _mm_mul_ps(_mm_loadu_ps(&row.alpha[x]), scale);
      _mm_storeu_ps(&terms[x], _mm_mul_ps(a, _mm_loadu_ps(&row.red[x])));
      _mm_storeu_ps(&terms[plane + x], _mm_mul_ps(a, _mm_loadu_ps(&row.green[x])));
      _mm_storeu_ps(&terms[2 * plane + x], _mm_mul_ps(a, _mm_loadu_ps(&row.blue[x])));
    }
    const size_t cy = size_t(int64_t(y) * oh / world.height);
    for (size_t ch = 0; ch < 3; ++ch) {
      terms[ch * plane + size_t(world.width)] = 0.0f;
      AddToCells(&terms[ch * plane], cells, &sums[ch * cellCount + cy * ow]);
    }
  }
  return sums;
}

GrayThumbnail MakeGrayThumbnail(const World16View& world, const GammaTable& gamma) {
  return ThumbnailBytes(GrayCellSums(world, gamma), world, kGrayWidth, kGrayHeight, 1);
}

ColorThumbnail MakeColorThumbnail(const World16View& world, const GammaTable& gamma) {
  return ThumbnailBytes(ColorCellSums(world, gamma), world, kColorWidth, kColorHeight, 3);
}
