#include "yuv_convert.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(VELMO_X86_DISPATCH)
#include <immintrin.h>
#endif

using namespace speed;

namespace velmo {

namespace {

std::atomic<bool> vectorLoops{true};

struct Layout {
  int bits;       // bits per sample
  int chromaW;    // log2 of the horizontal chroma subsampling (0 or 1)
  int chromaH;    // log2 of the vertical chroma subsampling (0 or 1)
};

Layout LayoutOf(const AVPixFmtDescriptor& d) {
  return {d.comp[0].depth, d.log2_chroma_w, d.log2_chroma_h};
}

// round(v * 255 / 65535) for every 16-bit v, as (x - (x >> 8)) >> 8 with x = v + 128.
inline uint8_t EightFromSixteen(uint32_t v) {
  const uint32_t x = v + 128;
  return uint8_t((x - (x >> 8)) >> 8);
}

// The per-pixel constants: Y' = (Y - yOffset) * yGain, then R, G, B from Y', Cb', Cr'.
struct Matrix {
  float yOffset, yGain, crToR, cbToG, crToG, cbToB;
};

template <typename Sample>
const Sample* PlaneRow(const AVFrame& p, int plane, int row) {
  return reinterpret_cast<const Sample*>(p.data[plane] + ptrdiff_t(row) * p.linesize[plane]);
}

#if defined(VELMO_X86_DISPATCH)
// Eight luma samples as eight floats.
__attribute__((target("avx2"))) inline __m256 LoadLuma8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
__attribute__((target("avx2"))) inline __m256 LoadLuma8(const uint16_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// ToSixteen on eight values, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Sixteen8(__m256 v) {
  const __m256 scale = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f);
  v = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(v, scale), half), _mm256_setzero_ps()), scale);
  return _mm256_cvttps_epi32(v);
}

// Eight pixels' R, G and B rounded to 16 bits (ToSixteen), as 32-bit lanes: the scalar
// loop's operations in its order, for processors that have AVX2.
struct SixteenBitRgb {
  __m256i r, g, b;
};
template <typename Sample>
__attribute__((target("avx2"))) inline SixteenBitRgb RgbAvx2(const Sample* luma, const float* u,
                                                            const float* v, const Matrix& m) {
  const __m256 yy = _mm256_mul_ps(_mm256_sub_ps(LoadLuma8(luma), _mm256_set1_ps(m.yOffset)),
                                  _mm256_set1_ps(m.yGain));
  const __m256 uu = _mm256_loadu_ps(u), vv = _mm256_loadu_ps(v);
  const __m256 r = _mm256_add_ps(yy, _mm256_mul_ps(_mm256_set1_ps(m.crToR), vv));
  const __m256 g = _mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(_mm256_set1_ps(m.cbToG), uu)),
                                 _mm256_mul_ps(_mm256_set1_ps(m.crToG), vv));
  const __m256 b = _mm256_add_ps(yy, _mm256_mul_ps(_mm256_set1_ps(m.cbToB), uu));
  return {Sixteen8(r), Sixteen8(g), Sixteen8(b)};
}

// 16-bit RGBA pixels, eight at a time.
template <typename Sample>
__attribute__((target("avx2"))) int PixelsAvx2(const Sample* luma, const float* u, const float* v,
                                               int width, const Matrix& m, uint16_t* o) {
  const __m256i alpha = _mm256_set1_epi32(65535);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const SixteenBitRgb p = RgbAvx2(luma + x, u + x, v + x, m);
    // Per 128-bit half (pixels 0-3, then 4-7): R and G, B and A packed, then interleaved.
    const __m256i rg = _mm256_packus_epi32(p.r, p.g);
    const __m256i ba = _mm256_packus_epi32(p.b, alpha);
    const __m256i rb = _mm256_unpacklo_epi16(rg, ba), ga = _mm256_unpackhi_epi16(rg, ba);
    const __m256i p01 = _mm256_unpacklo_epi16(rb, ga), p23 = _mm256_unpackhi_epi16(rb, ga);
    __m256i* dst = reinterpret_cast<__m256i*>(o + 4 * size_t(x));
    _mm256_storeu_si256(dst, _mm256_permute2x128_si256(p01, p23, 0x20));
    _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p01, p23, 0x31));
  }
  return x;
}

// EightFromSixteen on eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Eight8(__m256i sixteen) {
  const __m256i x = _mm256_add_epi32(sixteen, _mm256_set1_epi32(128));
  return _mm256_srli_epi32(_mm256_sub_epi32(x, _mm256_srli_epi32(x, 8)), 8);
}

// The 16-bit values rounded to 8 bits and stored as ARGB bytes, alpha opaque.
template <typename Sample>
__attribute__((target("avx2"))) int PixelsArgb8Avx2(const Sample* luma, const float* u, const float* v,
                                                    int width, const Matrix& m, uint8_t* o) {
  const __m256i alpha = _mm256_set1_epi32(255);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const SixteenBitRgb p = RgbAvx2(luma + x, u + x, v + x, m);
    // Bytes A, R, G, B of each pixel: one 32-bit lane, least significant byte first.
    const __m256i argb = _mm256_or_si256(
        _mm256_or_si256(alpha, _mm256_slli_epi32(Eight8(p.r), 8)),
        _mm256_or_si256(_mm256_slli_epi32(Eight8(p.g), 16), _mm256_slli_epi32(Eight8(p.b), 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * size_t(x)), argb);
  }
  return x;
}

// Column sums of 16-bit values, one plane per channel: the sum at `out` plus `value`, or the
// value alone when `first`.
__attribute__((target("avx2"))) inline void AddToPlane8(uint32_t* out, __m256i value, bool first) {
  __m256i* at = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(at, first ? value : _mm256_add_epi32(_mm256_loadu_si256(at), value));
}

// The 16-bit R, G and B values added into planes of 32-bit column sums, or written there when
// `first`.
template <typename Sample>
__attribute__((target("avx2"))) int PlaneSumsAvx2(const Sample* luma, const float* u, const float* v,
                                                  int width, const Matrix& m, bool first, uint32_t* r,
                                                  uint32_t* g, uint32_t* b) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const SixteenBitRgb p = RgbAvx2(luma + x, u + x, v + x, m);
    AddToPlane8(r + x, p.r, first);
    AddToPlane8(g + x, p.g, first);
    AddToPlane8(b + x, p.b, first);
  }
  return x;
}

// The vertical chroma pass of ChromaRow for 8-bit samples, sixteen at a time: each pair of
// samples times the pair of weights, in one multiply-add; returns the samples done.
__attribute__((target("avx2"))) int VerticalChromaAvx2(const uint8_t* a, const uint8_t* b, int wNear, int wFar,
                                                       int n, int32_t* v) {
  const __m256i weights = _mm256_set1_epi16(int16_t((wFar << 8) | wNear));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i near = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi8(near, far), _mm_unpacklo_epi8(near, far));
    // At most 4 * 255 per sample: no saturation.
    const __m256i sums = _mm256_maddubs_epi16(pairs, weights);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sums)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sums, 1)));
  }
  return x;
}

// The horizontal chroma pass of ChromaRow for halved chroma, eight chroma samples (sixteen
// luma columns) at a time, with the scalar loop's operations; returns the samples done.
__attribute__((target("avx2"))) int HalfChromaAvx2(const int32_t* v, int chromaWidth, bool cosited,
                                                   float half, float gain, float* out) {
  const __m256 h = _mm256_set1_ps(half), g = _mm256_set1_ps(gain);
  int c = 0;
  // v[c + 8] (cosited) and v[c - 1] (centred) are read: the row is padded by one on each side.
  for (; c + 8 <= chromaWidth; c += 8) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + c));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + c + 1));
    __m256i even, odd;
    if (cosited) {
      even = _mm256_slli_epi32(here, 2);
      odd = _mm256_add_epi32(_mm256_slli_epi32(here, 1), _mm256_slli_epi32(next, 1));
    } else {
      const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + c - 1));
      const __m256i three = _mm256_add_epi32(_mm256_slli_epi32(here, 1), here);
      even = _mm256_add_epi32(three, prev);
      odd = _mm256_add_epi32(three, next);
    }
    const __m256 e = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(even), h), g);
    const __m256 o = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(odd), h), g);
    const __m256 lo = _mm256_unpacklo_ps(e, o), hi = _mm256_unpackhi_ps(e, o);
    _mm256_storeu_ps(out + 2 * c, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * c + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return c;
}

// Sixteen pixels at a time where AVX-512 is there.
// GCC 12 warns inside its own AVX-512 headers (their "undefined" vectors) at -O3.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VELMO_AVX512 inline __m512 LoadLuma16(const uint8_t* p) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
VELMO_AVX512 inline __m512 LoadLuma16(const uint16_t* p) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

VELMO_AVX512 inline __m512i Sixteen16(__m512 v) {
  const __m512 scale = _mm512_set1_ps(65535.0f), half = _mm512_set1_ps(0.5f);
  v = _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(_mm512_mul_ps(v, scale), half), _mm512_setzero_ps()), scale);
  return _mm512_cvttps_epi32(v);
}

struct SixteenBitRgb16 {
  __m512i r, g, b;
};
template <typename Sample>
VELMO_AVX512 inline SixteenBitRgb16 RgbAvx512(const Sample* luma, const float* u, const float* v,
                                              const Matrix& m) {
  const __m512 yy = _mm512_mul_ps(_mm512_sub_ps(LoadLuma16(luma), _mm512_set1_ps(m.yOffset)),
                                  _mm512_set1_ps(m.yGain));
  const __m512 uu = _mm512_loadu_ps(u), vv = _mm512_loadu_ps(v);
  const __m512 r = _mm512_add_ps(yy, _mm512_mul_ps(_mm512_set1_ps(m.crToR), vv));
  const __m512 g = _mm512_add_ps(_mm512_add_ps(yy, _mm512_mul_ps(_mm512_set1_ps(m.cbToG), uu)),
                                 _mm512_mul_ps(_mm512_set1_ps(m.crToG), vv));
  const __m512 b = _mm512_add_ps(yy, _mm512_mul_ps(_mm512_set1_ps(m.cbToB), uu));
  return {Sixteen16(r), Sixteen16(g), Sixteen16(b)};
}

VELMO_AVX512 inline __m512i Eight16(__m512i sixteen) {
  const __m512i x = _mm512_add_epi32(sixteen, _mm512_set1_epi32(128));
  return _mm512_srli_epi32(_mm512_sub_epi32(x, _mm512_srli_epi32(x, 8)), 8);
}

template <typename Sample>
VELMO_AVX512 int PixelsArgb8Avx512(const Sample* luma, const float* u, const float* v, int width,
                                   const Matrix& m, uint8_t* o) {
  const __m512i alpha = _mm512_set1_epi32(255);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const SixteenBitRgb16 p = RgbAvx512(luma + x, u + x, v + x, m);
    const __m512i argb = _mm512_or_si512(
        _mm512_or_si512(alpha, _mm512_slli_epi32(Eight16(p.r), 8)),
        _mm512_or_si512(_mm512_slli_epi32(Eight16(p.g), 16), _mm512_slli_epi32(Eight16(p.b), 24)));
    _mm512_storeu_si512(o + 4 * size_t(x), argb);
  }
  return x;
}

VELMO_AVX512 inline void AddToPlane16(uint32_t* out, __m512i value, bool first) {
  _mm512_storeu_si512(out, first ? value : _mm512_add_epi32(_mm512_loadu_si512(out), value));
}

template <typename Sample>
VELMO_AVX512 int PlaneSumsAvx512(const Sample* luma, const float* u, const float* v, int width,
                                 const Matrix& m, bool first, uint32_t* r, uint32_t* g, uint32_t* b) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const SixteenBitRgb16 p = RgbAvx512(luma + x, u + x, v + x, m);
    AddToPlane16(r + x, p.r, first);
    AddToPlane16(g + x, p.g, first);
    AddToPlane16(b + x, p.b, first);
  }
  return x;
}
#pragma GCC diagnostic pop
#endif

// Chroma of one plane resampled to luma row `y`, as float C' (centred, scaled) for every
// luma column. Each axis weighs the two nearest chroma samples by 4 in total: co-sited
// samples hit even positions exactly and give 2:2 between them; samples centred between two
// luma positions give 3:1 towards the nearer one.
template <typename Sample>
void ChromaRow(const AVFrame& p, int plane, const Layout& l, const ChromaSiting& s, int y,
               float half, float gain, std::vector<int32_t>& vertical, float* out) {
  const int width = p.width;
  const int chromaWidth = (width + (1 << l.chromaW) - 1) >> l.chromaW;
  const int chromaHeight = (p.height + (1 << l.chromaH) - 1) >> l.chromaH;
  // Vertical pass, padded by one sample on each side for the horizontal pass.
  vertical.resize(size_t(chromaWidth) + 2);
  int32_t* v = vertical.data() + 1;
  int near = y, far = y, wNear = 4, wFar = 0;
  if (l.chromaH) {
    near = y >> 1;
    if (s.verticalCosited) {
      far = std::min(near + 1, chromaHeight - 1);
      wNear = (y & 1) ? 2 : 4;
    } else {
      far = std::clamp((y & 1) ? near + 1 : near - 1, 0, chromaHeight - 1);
      wNear = 3;
    }
    wFar = 4 - wNear;
  }
  const Sample* a = PlaneRow<Sample>(p, plane, near);
  const Sample* b = PlaneRow<Sample>(p, plane, far);
  int x = 0;
#if defined(VELMO_X86_DISPATCH)
  if constexpr (std::is_same_v<Sample, uint8_t>) {
    if (CpuHas(CpuLevel::kAvx2) && vectorLoops) x = VerticalChromaAvx2(a, b, wNear, wFar, chromaWidth, v);
  }
#endif
  for (; x < chromaWidth; ++x) v[x] = wNear * int32_t(a[x]) + wFar * int32_t(b[x]);
  v[-1] = v[0];
  v[chromaWidth] = v[chromaWidth - 1];
  // Horizontal pass, two luma columns per chroma sample; the last odd column may be past the
  // picture's width, so `out` has room for it.
  int done = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx2) && vectorLoops && l.chromaW)
    done = HalfChromaAvx2(v, chromaWidth, s.horizontalCosited, half, gain, out);
#endif
  if (!l.chromaW) {
    for (int x = 0; x < width; ++x) out[x] = (float(4 * v[x]) - half) * gain;
  } else if (s.horizontalCosited) {
    for (int c = done; c < chromaWidth; ++c) {
      out[2 * c] = (float(4 * v[c]) - half) * gain;
      out[2 * c + 1] = (float(2 * v[c] + 2 * v[c + 1]) - half) * gain;
    }
  } else {
    for (int c = done; c < chromaWidth; ++c) {
      out[2 * c] = (float(3 * v[c] + v[c - 1]) - half) * gain;
      out[2 * c + 1] = (float(3 * v[c] + v[c + 1]) - half) * gain;
    }
  }
}

// round(v * 65535) clamped to 0..65535.
inline uint16_t ToSixteen(float v) {
  v = std::min(std::max(v * 65535.0f + 0.5f, 0.0f), 65535.0f);
  return uint16_t(int32_t(v));
}


#if defined(__SSE2__)
// Eight luma samples as two halves of four floats.
inline void LoadLuma(const uint8_t* p, __m128& lo, __m128& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
  hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero));
}

inline void LoadLuma(const uint16_t* p, __m128& lo, __m128& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
  hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero));
}

// ToSixteen on eight values, packed into eight unsigned 16-bit lanes.
inline __m128i Sixteen(__m128 lo, __m128 hi) {
  const __m128 scale = _mm_set1_ps(65535.0f), half = _mm_set1_ps(0.5f), top = _mm_set1_ps(65535.0f);
  const __m128 zero = _mm_setzero_ps();
  lo = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(lo, scale), half), zero), top);
  hi = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(hi, scale), half), zero), top);
  // SSE2 packs only signed values: shift into signed range, pack, shift back.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_cvttps_epi32(lo), bias),
                                         _mm_sub_epi32(_mm_cvttps_epi32(hi), bias));
  return _mm_xor_si128(packed, _mm_set1_epi16(short(0x8000)));
}

// The pixel loop eight pixels at a time, with the scalar loop's operations in its order;
// returns the number of pixels done.
template <typename Sample>
int PixelsSse2(const Sample* luma, const float* u, const float* v, int width, const Matrix& m,
               uint16_t* o) {
  const __m128 yOffset = _mm_set1_ps(m.yOffset), yGain = _mm_set1_ps(m.yGain);
  const __m128 crToR = _mm_set1_ps(m.crToR), cbToG = _mm_set1_ps(m.cbToG);
  const __m128 crToG = _mm_set1_ps(m.crToG), cbToB = _mm_set1_ps(m.cbToB);
  const __m128i alpha = _mm_set1_epi16(-1);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128 y[2];
    LoadLuma(luma + x, y[0], y[1]);
    __m128 r[2], g[2], b[2];
    for (int h = 0; h < 2; ++h) {
      const __m128 yy = _mm_mul_ps(_mm_sub_ps(y[h], yOffset), yGain);
      const __m128 uu = _mm_loadu_ps(u + x + 4 * h);
      const __m128 vv = _mm_loadu_ps(v + x + 4 * h);
      r[h] = _mm_add_ps(yy, _mm_mul_ps(crToR, vv));
      g[h] = _mm_add_ps(_mm_add_ps(yy, _mm_mul_ps(cbToG, uu)), _mm_mul_ps(crToG, vv));
      b[h] = _mm_add_ps(yy, _mm_mul_ps(cbToB, uu));
    }
    const __m128i r16 = Sixteen(r[0], r[1]), g16 = Sixteen(g[0], g[1]), b16 = Sixteen(b[0], b[1]);
    const __m128i rgLo = _mm_unpacklo_epi16(r16, g16), rgHi = _mm_unpackhi_epi16(r16, g16);
    const __m128i baLo = _mm_unpacklo_epi16(b16, alpha), baHi = _mm_unpackhi_epi16(b16, alpha);
    __m128i* dst = reinterpret_cast<__m128i*>(o + 4 * size_t(x));
    _mm_storeu_si128(dst + 0, _mm_unpacklo_epi32(rgLo, baLo));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi32(rgLo, baLo));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi32(rgHi, baHi));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi32(rgHi, baHi));
  }
  return x;
}
#endif


template <typename Sample>
void PixelsArgb8(const Sample* luma, const float* u, const float* v, int width, const Matrix& m,
                 uint8_t* o) {
  int x = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx512) && vectorLoops) x = PixelsArgb8Avx512(luma, u, v, width, m, o);
  if (CpuHas(CpuLevel::kAvx2) && vectorLoops)
    x += PixelsArgb8Avx2(luma + x, u + x, v + x, width - x, m, o + 4 * size_t(x));
#endif
  for (; x < width; ++x) {
    const float yy = (float(luma[x]) - m.yOffset) * m.yGain;
    o[4 * x + 0] = 255;
    o[4 * x + 1] = EightFromSixteen(ToSixteen(yy + m.crToR * v[x]));
    o[4 * x + 2] = EightFromSixteen(ToSixteen(yy + m.cbToG * u[x] + m.crToG * v[x]));
    o[4 * x + 3] = EightFromSixteen(ToSixteen(yy + m.cbToB * u[x]));
  }
}

template <typename Sample>
void PlaneSums(const Sample* luma, const float* u, const float* v, int width, const Matrix& m,
               bool first, uint32_t* r, uint32_t* g, uint32_t* b) {
  int x = 0;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx512) && vectorLoops) x = PlaneSumsAvx512(luma, u, v, width, m, first, r, g, b);
  if (CpuHas(CpuLevel::kAvx2) && vectorLoops)
    x += PlaneSumsAvx2(luma + x, u + x, v + x, width - x, m, first, r + x, g + x, b + x);
#endif
  for (; x < width; ++x) {
    const float yy = (float(luma[x]) - m.yOffset) * m.yGain;
    const uint32_t value[3] = {ToSixteen(yy + m.crToR * v[x]), ToSixteen(yy + m.cbToG * u[x] + m.crToG * v[x]),
                               ToSixteen(yy + m.cbToB * u[x])};
    uint32_t* plane[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) plane[c][x] = (first ? 0 : plane[c][x]) + value[c];
  }
}

// Where converted rows go: 16-bit RGBA rows, 8-bit ARGB rows, or three planes of 32-bit
// column sums (R, G, B; the first row written, the others added).
struct Target {
  uint16_t* rgba16 = nullptr;
  uint8_t* argb8 = nullptr;
  uint32_t* sumPlanes = nullptr;
};

template <typename Sample>
void ConvertRows(const AVFrame& p, const Layout& l, const YuvCoefficients& k, int rowBegin,
                 int rowEnd, const Target& target) {
  const int width = p.width;
  const float max = float((1 << l.bits) - 1);
  const float scale = float(1 << (l.bits - 8));
  // Y' = (Y - yOffset) * yGain; C' = (C - half) * cGain, with C in sixteenths.
  const float yOffset = k.fullRange ? 0.0f : 16.0f * scale;
  const float yGain = k.fullRange ? 1.0f / max : 1.0f / (219.0f * scale);
  const float half = 128.0f * scale * 16.0f;
  const float cGain = k.fullRange ? 1.0f / (max * 16.0f) : 1.0f / (224.0f * scale * 16.0f);
  const ChromaSiting siting = SitingOf(ChromaLocationOf(p));
  const float kg = 1.0f - k.kr - k.kb;
  Matrix m;
  m.yOffset = yOffset;
  m.yGain = yGain;
  m.crToR = 2.0f * (1.0f - k.kr);
  m.cbToB = 2.0f * (1.0f - k.kb);
  m.cbToG = -2.0f * k.kb * (1.0f - k.kb) / kg;
  m.crToG = -2.0f * k.kr * (1.0f - k.kr) / kg;
  // Callers often convert one row at a time: the scratch rows stay with the thread.
  thread_local std::vector<int32_t> vertical;
  thread_local std::vector<float> cb, cr;
  cb.resize(size_t(width) + 1);
  cr.resize(size_t(width) + 1);
  for (int y = rowBegin; y < rowEnd; ++y) {
    ChromaRow<Sample>(p, 1, l, siting, y, half, cGain, vertical, cb.data());
    ChromaRow<Sample>(p, 2, l, siting, y, half, cGain, vertical, cr.data());
    const Sample* luma = PlaneRow<Sample>(p, 0, y);
    const float* u = cb.data();
    const float* v = cr.data();
    if (uint32_t* sums = target.sumPlanes) {
      PlaneSums(luma, u, v, width, m, y == rowBegin, sums, sums + width, sums + 2 * size_t(width));
      continue;
    }
    if (target.argb8) {
      PixelsArgb8(luma, u, v, width, m, target.argb8 + size_t(y - rowBegin) * size_t(width) * 4);
      continue;
    }
    uint16_t* o = target.rgba16 + size_t(y - rowBegin) * size_t(width) * 4;
    int x = 0;
#if defined(VELMO_X86_DISPATCH)
    if (CpuHas(CpuLevel::kAvx2) && vectorLoops) x = PixelsAvx2(luma, u, v, width, m, o);
#endif
#if defined(__SSE2__)
    if (vectorLoops) x += PixelsSse2(luma + x, u + x, v + x, width - x, m, o + 4 * size_t(x));
#endif
    for (; x < width; ++x) {
      const float yy = (float(luma[x]) - m.yOffset) * m.yGain;
      o[4 * x + 0] = ToSixteen(yy + m.crToR * v[x]);
      o[4 * x + 1] = ToSixteen(yy + m.cbToG * u[x] + m.crToG * v[x]);
      o[4 * x + 2] = ToSixteen(yy + m.cbToB * u[x]);
      o[4 * x + 3] = 65535;
    }
  }
}

}  // namespace

int ChromaLocationOf(const AVFrame& picture) {
  int location;
  static_assert(sizeof location == sizeof picture.chroma_location);
  std::memcpy(&location, &picture.chroma_location, sizeof location);
  return location;
}

ChromaSiting SitingOf(int location) {
  switch (location) {
    case AVCHROMA_LOC_CENTER: return {false, false};
    case AVCHROMA_LOC_TOPLEFT: return {true, true};
    case AVCHROMA_LOC_TOP: return {false, true};
    case AVCHROMA_LOC_BOTTOMLEFT:  // rare; treated as between rows
    case AVCHROMA_LOC_BOTTOM: return {location == AVCHROMA_LOC_BOTTOMLEFT, false};
    default: return {true, false};  // left, unspecified
  }
}

YuvCoefficients CoefficientsFor(int swsMatrix, bool fullRange) {
  YuvCoefficients k;
  k.fullRange = fullRange;
  switch (swsMatrix) {
    case SWS_CS_ITU709: k.kr = 0.2126f; k.kb = 0.0722f; break;
    case SWS_CS_FCC: k.kr = 0.30f; k.kb = 0.11f; break;
    case SWS_CS_SMPTE240M: k.kr = 0.212f; k.kb = 0.087f; break;
    case SWS_CS_BT2020: k.kr = 0.2627f; k.kb = 0.0593f; break;
    default: k.kr = 0.299f; k.kb = 0.114f; break;  // BT.601
  }
  return k;
}

bool IsDirectYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d || d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT |
                  AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE))
    return false;
  if (d->log2_chroma_w > 1 || d->log2_chroma_h > 1 || (d->log2_chroma_h && !d->log2_chroma_w))
    return false;
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    if (comp.plane != c || comp.shift != 0 || comp.offset != 0 || comp.depth != d->comp[0].depth ||
        comp.step != (comp.depth > 8 ? 2 : 1))
      return false;
  }
  return d->comp[0].depth >= 8 && d->comp[0].depth <= 16;
}

void UseVectorLoops(bool on) { vectorLoops = on; }

namespace {

void Convert(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
             const Target& target) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(picture.format));
  const Layout l = LayoutOf(*d);
  if (l.bits > 8)
    ConvertRows<uint16_t>(picture, l, k, rowBegin, rowEnd, target);
  else
    ConvertRows<uint8_t>(picture, l, k, rowBegin, rowEnd, target);
}

}  // namespace

void ConvertYuvRows(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                    uint16_t* out) {
  Target target;
  target.rgba16 = out;
  Convert(picture, k, rowBegin, rowEnd, target);
}

void ConvertYuvRowsArgb8(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                         uint8_t* out) {
  Target target;
  target.argb8 = out;
  Convert(picture, k, rowBegin, rowEnd, target);
}

void SumYuvRowPlanes(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                     uint32_t* planes) {
  Target target;
  target.sumPlanes = planes;
  Convert(picture, k, rowBegin, rowEnd, target);
}

}  // namespace velmo
