#include "rgb_to_yuv420.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "common/cpu_features.h"
#if defined(VELMO_X86_DISPATCH)
#include <immintrin.h>
#endif

using namespace speed;

namespace velmo {

namespace {

std::atomic<bool> vectorLoops{true};

// Weights scaled by 2^15, per byte of a pixel (0 for the ignored byte), so that a pixel's
// weighted sum is one dot product of its four bytes.
struct Weights {
  int16_t y[4], u[4], v[4];
};

constexpr int kShift = 15;
// Y = (dot(y, pixel) + kLumaOffset) >> 15.
constexpr int32_t kLumaOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma sums weigh 8 pixels (2 rows x 1-2-1 columns): Cb = (dot(u, sum) + kChromaOffset) >> 18.
constexpr int kChromaShift = kShift + 3;
constexpr int32_t kChromaOffset = (128 << kChromaShift) + (1 << (kChromaShift - 1));

Weights WeightsFor(RgbBytes order, const YuvCoefficients& k) {
  const double kr = k.kr, kb = k.kb;
  const double ys = 219.0 / 255.0 * (1 << kShift), cs = 224.0 / 255.0 * (1 << kShift);
  // Green takes what rounding left, so that white is 235 and every grey has chroma 128.
  const int yr = int(std::lround(kr * ys)), yb = int(std::lround(kb * ys));
  const int yg = int(std::lround(ys)) - yr - yb;
  const int ub = int(std::lround(0.5 * cs)), ur = -int(std::lround(kr / (2.0 * (1.0 - kb)) * cs));
  const int vr = int(std::lround(0.5 * cs)), vb = -int(std::lround(kb / (2.0 * (1.0 - kr)) * cs));
  Weights w{};
  const auto set = [&](int16_t* c, int r, int g, int b) {
    c[order.r] = int16_t(r);
    c[order.g] = int16_t(g);
    c[order.b] = int16_t(b);
  };
  set(w.y, yr, yg, yb);
  set(w.u, ur, -ur - ub, ub);
  set(w.v, vr, -vr - vb, vb);
  return w;
}

inline uint8_t ToByte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

template <typename T>
inline int32_t Dot(const int16_t* w, const T* p) {
  return int32_t(w[0]) * p[0] + int32_t(w[1]) * p[1] + int32_t(w[2]) * p[2] + int32_t(w[3]) * p[3];
}

#if defined(VELMO_X86_DISPATCH)
// The dot products of eight pixels given as 16-bit channels, pixels 0, 1, 4, 5 in `lo` and
// 2, 3, 6, 7 in `hi` (as unpacking 32 bytes leaves them), in pixel order.
__attribute__((target("avx2"))) inline __m256i Dots8(__m256i lo, __m256i hi, __m256i w) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, w), _mm256_madd_epi16(hi, w));
}

__attribute__((target("avx2"))) inline __m256i Weights16(const int16_t* w) {
  const uint64_t bits = uint64_t(uint16_t(w[0])) | uint64_t(uint16_t(w[1])) << 16 |
                        uint64_t(uint16_t(w[2])) << 32 | uint64_t(uint16_t(w[3])) << 48;
  return _mm256_set1_epi64x(int64_t(bits));
}

// Luma of one row, sixteen pixels at a time; returns the pixels done.
__attribute__((target("avx2"))) int LumaRowAvx2(const uint8_t* row, int width, const int16_t* weights,
                                                uint8_t* out) {
  const __m256i w = Weights16(weights), offset = _mm256_set1_epi32(kLumaOffset), zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * (x + 8 * h)));
      const __m256i dots = Dots8(_mm256_unpacklo_epi8(p, zero), _mm256_unpackhi_epi8(p, zero), w);
      half[h] = _mm256_srai_epi32(_mm256_add_epi32(dots, offset), kShift);
    }
    // Lanes hold pixels 0-3 | 4-7 and 8-11 | 12-15: pack, put them in order, pack to bytes.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(half[0], half[1]), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
  }
  return x;
}

// The chroma dot products of the sums of two rows, eight pixels at a time; returns the pixels
// done.
__attribute__((target("avx2"))) int ChromaDotsAvx2(const uint8_t* a, const uint8_t* b, int width,
                                                   const Weights& weights, int32_t* u, int32_t* v) {
  const __m256i wu = Weights16(weights.u), wv = Weights16(weights.v), zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * x));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * x));
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(pa, zero), _mm256_unpacklo_epi8(pb, zero));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(pa, zero), _mm256_unpackhi_epi8(pb, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x), Dots8(lo, hi, wu));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), Dots8(lo, hi, wv));
  }
  return x;
}

// Even- and odd-indexed elements of d[0..15].
struct EvenOdd {
  __m256i even, odd;
};
__attribute__((target("avx2"))) inline EvenOdd Split(const int32_t* d) {
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), order);
  const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 8)), order);
  return {_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31)};
}

// The 1-2-1 filter of dots around even columns, eight chroma samples at a time; `dots` has
// valid elements from -1 to `last`. Returns the samples done.
__attribute__((target("avx2"))) int FilterChromaAvx2(const int32_t* dots, int last, int samples, uint8_t* out) {
  const __m256i offset = _mm256_set1_epi32(kChromaOffset);
  int c = 0;
  for (; c + 8 <= samples && 2 * c + 15 <= last; c += 8) {
    const EvenOdd here = Split(dots + 2 * c);
    const __m256i left = Split(dots + 2 * c - 1).even;
    __m256i sum = _mm256_add_epi32(_mm256_add_epi32(left, here.odd), _mm256_slli_epi32(here.even, 1));
    sum = _mm256_srai_epi32(_mm256_add_epi32(sum, offset), kChromaShift);
    const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(sum, sum), 0x08));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(words, words));
  }
  return c;
}
#endif

void LumaRow(const uint8_t* row, int width, const int16_t* weights, uint8_t* out) {
  int x = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx2) && vectorLoops) x = LumaRowAvx2(row, width, weights, out);
#endif
  for (; x < width; ++x) out[x] = ToByte((Dot(weights, row + 4 * x) + kLumaOffset) >> kShift);
}

void ChromaDots(const uint8_t* a, const uint8_t* b, int width, const Weights& weights, int32_t* u, int32_t* v) {
  int x = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx2) && vectorLoops) x = ChromaDotsAvx2(a, b, width, weights, u, v);
#endif
  for (; x < width; ++x) {
    const int32_t sum[4] = {a[4 * x] + b[4 * x], a[4 * x + 1] + b[4 * x + 1], a[4 * x + 2] + b[4 * x + 2],
                            a[4 * x + 3] + b[4 * x + 3]};
    u[x] = Dot(weights.u, sum);
    v[x] = Dot(weights.v, sum);
  }
}

// `dots` holds elements -1 to width - 1 of which -1 and width repeat the edge columns.
void FilterChroma(const int32_t* dots, int width, uint8_t* out) {
  const int samples = (width + 1) / 2;
  int c = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx2) && vectorLoops) c = FilterChromaAvx2(dots, width, samples, out);
#endif
  for (; c < samples; ++c) {
    const int32_t sum = dots[2 * c - 1] + 2 * dots[2 * c] + dots[2 * c + 1];
    out[c] = ToByte((sum + kChromaOffset) >> kChromaShift);
  }
}

}  // namespace

void RgbToYuv420(const uint8_t* pixels, size_t rowBytes, int width, int height, RgbBytes order,
                 const YuvCoefficients& k, const Yuv420Planes& out) {
  if (width <= 0 || height <= 0) return;
  const Weights weights = WeightsFor(order, k);
  // Chroma dots of one row pair, with one column of padding on either side.
  thread_local std::vector<int32_t> u, v;
  u.resize(size_t(width) + 2);
  v.resize(size_t(width) + 2);
  const auto row = [&](int y) { return pixels + rowBytes * size_t(y); };
  for (int cy = 0; cy < (height + 1) / 2; ++cy) {
    const int y0 = 2 * cy, y1 = std::min(y0 + 1, height - 1);
    LumaRow(row(y0), width, weights.y, out.y + ptrdiff_t(out.yStride) * y0);
    if (y1 != y0) LumaRow(row(y1), width, weights.y, out.y + ptrdiff_t(out.yStride) * y1);
    ChromaDots(row(y0), row(y1), width, weights, u.data() + 1, v.data() + 1);
    for (auto* d : {&u, &v}) {
      (*d)[0] = (*d)[1];
      (*d)[size_t(width) + 1] = (*d)[size_t(width)];
    }
    FilterChroma(u.data() + 1, width, out.u + ptrdiff_t(out.uStride) * cy);
    FilterChroma(v.data() + 1, width, out.v + ptrdiff_t(out.vStride) * cy);
  }
}

void UseVectorRgbToYuv(bool on) { vectorLoops = on; }

}  // namespace velmo
