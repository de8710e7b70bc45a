#include "render/sample_average.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include <emmintrin.h>

#include "common/cpu_features.h"
#if defined(VELMO_X86_DISPATCH)
#include <immintrin.h>
#endif

namespace speed {

// The samples are added one chunk of a source row at a time, so that the chunk's sums stay in
// the L1 cache while every sample passes over it, and the average is written straight from
// them. Sums are kept in the world's own channel order (alpha, red, green, blue), one pixel
// per SSE vector or two per AVX2 vector; per channel each step is the same single-precision
// operation, in the same order, as the plain formula: sum + ((B - A) * p + A) * scale, the
// sum starting at 0.

namespace {

// Pixels per chunk: 4 floats each, 8 KiB of sums.
constexpr int32_t kChunk = 512;

// Channel values of pixels as floats, in the world's channel order. For 8 and 16 bpc the
// float difference of two channels equals the integer difference converted, both being exact.
template <class Depth>
struct PixelLoader;

template <>
struct PixelLoader<Depth8> {
  static constexpr int32_t kGroup = 4;  // pixels per 16-byte load
  static void Group(const PF_Pixel8* p, __m128 out[kGroup]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
  }
  static __m128 One(const PF_Pixel8* p) {
    int32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
  }
};

template <>
struct PixelLoader<Depth16> {
  static constexpr int32_t kGroup = 2;
  static void Group(const PF_Pixel16* p, __m128 out[kGroup]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
  }
  static __m128 One(const PF_Pixel16* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
  }
};

template <>
struct PixelLoader<Depth32> {
  static constexpr int32_t kGroup = 1;
  static void Group(const PF_PixelFloat* p, __m128 out[kGroup]) { out[0] = One(p); }
  static __m128 One(const PF_PixelFloat* p) { return _mm_loadu_ps(&p->alpha); }
};

// The in-between's red, green and blue of pixel k in lanes 1 to 3 (lane 0 is not used).
inline __m128 InbetweenColour(const float* inbetween, size_t k) {
  if (k > 0) return _mm_loadu_ps(inbetween + 3 * k - 1);
  return _mm_setr_ps(0.0f, inbetween[0], inbetween[1], inbetween[2]);
}

struct BlendTerms {
  __m128 p;
  __m128 scale;
};

// The sample's term of one pixel: the blend, or the in-between's colour with the blend's alpha.
template <bool kInbetween>
inline __m128 SampleTerm(__m128 a, __m128 b, BlendTerms t, const float* inbetween, size_t k) {
  const __m128 blend =
      _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), t.p), a), t.scale);
  if constexpr (kInbetween) {
    return _mm_move_ss(InbetweenColour(inbetween, k), blend);
  } else {
    return blend;
  }
}

// Stores or adds one term to the sums of pixel i. The first sample adds to zero; for 8 and
// 16 bpc that changes nothing (a term there is never -0 or a signalling NaN), so it stores.
template <class Depth, bool kFirst>
inline void AddTerm(float* sums, int32_t i, __m128 term) {
  float* sum = sums + 4 * i;
  if constexpr (kFirst && Depth::kClamped) {
    _mm_store_ps(sum, term);
  } else {
    const __m128 before = kFirst ? _mm_setzero_ps() : _mm_load_ps(sum);
    _mm_store_ps(sum, _mm_add_ps(before, term));
  }
}

// Adds the sample's terms of source pixels [k0, k0 + n) to sums (n pixels).
template <class Depth, bool kFirst, bool kInbetween>
void AddSample(const BlendSample<Depth>& s, size_t k0, int32_t n, float* sums) {
  using Load = PixelLoader<Depth>;
  constexpr int32_t G = Load::kGroup;
  const BlendTerms t{_mm_set1_ps(s.p), _mm_set1_ps(Depth::kChannelScale)};
  const auto* A = s.a + k0;
  const auto* B = s.b + k0;
  int32_t i = 0;
  for (; i + G <= n; i += G) {
    __m128 a[G], b[G];
    Load::Group(A + i, a);
    Load::Group(B + i, b);
#pragma GCC unroll 4
    for (int32_t g = 0; g < G; ++g) {
      AddTerm<Depth, kFirst>(
          sums, i + g, SampleTerm<kInbetween>(a[g], b[g], t, s.inbetween, k0 + size_t(i + g)));
    }
  }
  for (; i < n; ++i) {
    AddTerm<Depth, kFirst>(sums, i,
                           SampleTerm<kInbetween>(Load::One(A + i), Load::One(B + i), t,
                                                  s.inbetween, k0 + size_t(i)));
  }
}

// A blend at phase 0 in 8 or 16 bpc: (B - A) * 0 + A is exactly A there, so B is not read.
template <class Depth, bool kFirst>
void AddHeldSample(const BlendSample<Depth>& s, size_t k0, int32_t n, float* sums) {
  using Load = PixelLoader<Depth>;
  constexpr int32_t G = Load::kGroup;
  const __m128 scale = _mm_set1_ps(Depth::kChannelScale);
  const auto* A = s.a + k0;
  int32_t i = 0;
  for (; i + G <= n; i += G) {
    __m128 a[G];
    Load::Group(A + i, a);
#pragma GCC unroll 4
    for (int32_t g = 0; g < G; ++g) AddTerm<Depth, kFirst>(sums, i + g, _mm_mul_ps(a[g], scale));
  }
  for (; i < n; ++i) AddTerm<Depth, kFirst>(sums, i, _mm_mul_ps(Load::One(A + i), scale));
}

#if defined(VELMO_X86_DISPATCH)
// Two pixels as eight floats.
__attribute__((target("avx2"))) inline __m256 LoadTwo(const PF_Pixel8* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
__attribute__((target("avx2"))) inline __m256 LoadTwo(const PF_Pixel16* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// AddSample for 8 and 16 bpc blends, two pixels to a vector with the same operations per
// channel; returns the pixels done.
template <class Depth, bool kFirst>
__attribute__((target("avx2"))) int32_t AddBlendAvx2(const BlendSample<Depth>& s, size_t k0, int32_t n,
                                                     float* sums) {
  const __m256 p = _mm256_set1_ps(s.p), scale = _mm256_set1_ps(Depth::kChannelScale);
  const auto* A = s.a + k0;
  const auto* B = s.b + k0;
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 a = LoadTwo(A + i), b = LoadTwo(B + i);
    const __m256 term = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), p), a), scale);
    float* sum = sums + 4 * i;
    _mm256_storeu_ps(sum, kFirst ? term : _mm256_add_ps(_mm256_loadu_ps(sum), term));
  }
  return i;
}

// ClampedChannels of two pixels.
template <class Depth>
__attribute__((target("avx2"))) inline __m256i ClampedChannels2(__m256 sum, __m256 w) {
  const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(sum, w), _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(Depth::kMax)), _mm256_set1_ps(0.5f)));
}

// WriteAverage for 8 bpc, eight pixels at a time; returns the pixels done.
__attribute__((target("avx2"))) int32_t WriteAverage8Avx2(const float* sums, int32_t n, float weight,
                                                          PF_Pixel8* out) {
  const __m256 w = _mm256_set1_ps(weight);
  // Packing leaves the pixels as 0, 2, 4, 6 | 1, 3, 5, 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const float* sum = sums + 4 * i;
    const __m256i lo = _mm256_packs_epi32(ClampedChannels2<Depth8>(_mm256_loadu_ps(sum), w),
                                          ClampedChannels2<Depth8>(_mm256_loadu_ps(sum + 8), w));
    const __m256i hi = _mm256_packs_epi32(ClampedChannels2<Depth8>(_mm256_loadu_ps(sum + 16), w),
                                          ClampedChannels2<Depth8>(_mm256_loadu_ps(sum + 24), w));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  return i;
}

// WriteAverage for 16 bpc, four pixels at a time; returns the pixels done.
__attribute__((target("avx2"))) int32_t WriteAverage16Avx2(const float* sums, int32_t n, float weight,
                                                           PF_Pixel16* out) {
  const __m256 w = _mm256_set1_ps(weight);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float* sum = sums + 4 * i;
    // Channels of pixels 0, 2 | 1, 3 after packing: put the 64-bit pixels back in order.
    const __m256i words = _mm256_packus_epi32(ClampedChannels2<Depth16>(_mm256_loadu_ps(sum), w),
                                              ClampedChannels2<Depth16>(_mm256_loadu_ps(sum + 8), w));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(words, 0xD8));
  }
  return i;
}
#endif

template <class Depth, bool kFirst>
void AddSampleOf(const BlendSample<Depth>& s, size_t k0, int32_t n, float* sums) {
  if (s.inbetween) {
    AddSample<Depth, kFirst, true>(s, k0, n, sums);
  } else if (Depth::kClamped && s.p == 0.0f) {
    AddHeldSample<Depth, kFirst>(s, k0, n, sums);
  } else {
    int32_t done = 0;
#if defined(VELMO_X86_DISPATCH)
    if constexpr (Depth::kClamped) {
      if (CpuHas(CpuLevel::kAvx2)) done = AddBlendAvx2<Depth, kFirst>(s, k0, n, sums);
    }
#endif
    AddSample<Depth, kFirst, false>(s, k0 + size_t(done), n - done, sums + 4 * done);
  }
}

// Channel values of averaged sums for 8 and 16 bpc: 0 at or below 0 and for NaN, kMax at or
// above 1, else the truncation of v * kMax + 0.5. Limiting v to [0, 1] first gives the same:
// 0.5 and kMax + 0.5 truncate to 0 and kMax, and the maximum takes 0 for NaN.
template <class Depth>
inline __m128i ClampedChannels(__m128 sum, __m128 w) {
  const __m128 v = _mm_mul_ps(sum, w);
  const __m128 limited = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(limited, _mm_set1_ps(Depth::kMax)), _mm_set1_ps(0.5f)));
}

// 32-bit channels (0..32,768 or 0..255) narrowed to 16 bits without signed saturation.
inline __m128i Narrow16(__m128i x, __m128i y) {
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(x, bias), _mm_sub_epi32(y, bias));
  return _mm_xor_si128(packed, _mm_set1_epi16(int16_t(0x8000)));
}

// Writes n averaged pixels: the sums times w in the output's channel type.
template <class Depth>
void WriteAverage(const float* sums, int32_t n, float weight, typename Depth::Pixel* out) {
  const __m128 w = _mm_set1_ps(weight);
  auto at = [sums](int32_t i) { return _mm_load_ps(sums + 4 * i); };
  int32_t i = 0;
  if constexpr (std::is_same_v<Depth, Depth32>) {
    for (; i < n; ++i) _mm_storeu_ps(&out[i].alpha, _mm_mul_ps(at(i), w));
  } else if constexpr (std::is_same_v<Depth, Depth16>) {
#if defined(VELMO_X86_DISPATCH)
    if (CpuHas(CpuLevel::kAvx2)) i = WriteAverage16Avx2(sums, n, weight, out);
#endif
    for (; i + 2 <= n; i += 2) {
      const __m128i c = Narrow16(ClampedChannels<Depth>(at(i), w),
                                 ClampedChannels<Depth>(at(i + 1), w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), c);
    }
    for (; i < n; ++i) {
      const __m128i c = ClampedChannels<Depth>(at(i), w);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), Narrow16(c, c));
    }
  } else {
#if defined(VELMO_X86_DISPATCH)
    if (CpuHas(CpuLevel::kAvx2)) i = WriteAverage8Avx2(sums, n, weight, out);
#endif
    for (; i + 4 <= n; i += 4) {
      const __m128i lo = _mm_packs_epi32(ClampedChannels<Depth>(at(i), w),
                                         ClampedChannels<Depth>(at(i + 1), w));
      const __m128i hi = _mm_packs_epi32(ClampedChannels<Depth>(at(i + 2), w),
                                         ClampedChannels<Depth>(at(i + 3), w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < n; ++i) {
      const __m128i c = _mm_packs_epi32(ClampedChannels<Depth>(at(i), w), _mm_setzero_si128());
      const int32_t bits = _mm_cvtsi128_si32(_mm_packus_epi16(c, c));
      std::memcpy(out + i, &bits, sizeof bits);
    }
  }
}

template <class Depth>
void ClearPixels(typename Depth::Pixel* out, int64_t n) {
  if (n > 0) std::memset(static_cast<void*>(out), 0, size_t(n) * sizeof(*out));
}

// One held sample in 8 or 16 bpc averages to its own pixels, limited to the channel maximum:
// (A * scale) * kMax + 0.5 truncates back to A.
template <class Depth>
bool IsPlainCopy(std::span<const BlendSample<Depth>> samples) {
  return Depth::kClamped && samples.size() == 1 && !samples[0].inbetween && samples[0].p == 0.0f;
}

template <class Depth>
void CopyLimited(const typename Depth::Pixel* in, int64_t n, typename Depth::Pixel* out) {
  if constexpr (std::is_same_v<Depth, Depth8>) {
    std::memcpy(static_cast<void*>(out), in, size_t(n) * sizeof(*out));
  } else {
    const uint16_t* from = &in->alpha;
    uint16_t* to = &out->alpha;
    int64_t k = 0;
    // min(v, 32768) as v minus its saturated excess over 32768.
    const __m128i top = _mm_set1_epi16(int16_t(uint16_t(32768)));
    for (; k + 8 <= 4 * n; k += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_sub_epi16(v, _mm_subs_epu16(v, top)));
    }
    for (; k < 4 * n; ++k) to[k] = std::min(from[k], uint16_t(32768));
  }
}

// 16-byte aligned floats for the sums of one chunk.
struct ChunkSums {
  alignas(16) float values[kChunk * 4];
};

// Where the source frame lies in the output: output columns [j0, j1) show source columns
// inside the frame, and output row i shows source row top + i.
struct Placement {
  Placement(int32_t W, int32_t left, int32_t outWidth)
      : j0(std::clamp<int64_t>(-int64_t(left), 0, outWidth)),
        j1(std::clamp<int64_t>(int64_t(W) - left, j0, outWidth)) {}
  int64_t j0, j1;
};

template <class Depth>
typename Depth::Pixel* OutputRow(const OutputView& out, int32_t i) {
  return reinterpret_cast<typename Depth::Pixel*>(static_cast<uint8_t*>(out.pixels) +
                                                  ptrdiff_t(i) * out.rowBytes);
}

// Clears the output pixels that show nothing of the source: whole rows outside it and the
// columns beside it; true when row i shows source pixels.
template <class Depth>
bool ClearOutside(const OutputView& out, int32_t i, int64_t y, int32_t H, const Placement& p) {
  auto* row = OutputRow<Depth>(out, i);
  if (y < 0 || y >= H) {
    ClearPixels<Depth>(row, out.width);
    return false;
  }
  ClearPixels<Depth>(row, p.j0);
  ClearPixels<Depth>(row + p.j1, out.width - p.j1);
  return true;
}

// The sample moved to source pixel (x, y) of a W pixels wide frame: its pixels and its
// in-between start there.
template <class Depth>
BlendSample<Depth> SampleFrom(const BlendSample<Depth>& s, int64_t x, int64_t y, int32_t W) {
  const size_t row = s.rowPixels ? s.rowPixels : size_t(W);
  const size_t pixel = size_t(y) * row + size_t(x);
  const size_t colour = size_t(y) * size_t(W) + size_t(x);
  return {s.a + pixel, s.b + pixel, s.p, s.inbetween ? s.inbetween + 3 * colour : nullptr, 0};
}

// Adds the samples' terms of n source pixels from (x, y) to sums, in order; `first` when
// these are the first terms of the sums.
template <class Depth>
void AddSamples(std::span<const BlendSample<Depth>> samples, bool first, int64_t x, int64_t y,
                int32_t W, int32_t n, float* sums) {
  size_t s = 0;
  if (first) AddSampleOf<Depth, true>(SampleFrom(samples[s++], x, y, W), 0, n, sums);
  for (; s < samples.size(); ++s) {
    AddSampleOf<Depth, false>(SampleFrom(samples[s], x, y, W), 0, n, sums);
  }
}

}  // namespace

template <class Depth>
void DrawSampleAverage(std::span<const BlendSample<Depth>> samples, int32_t W, int32_t H,
                       int32_t left, int32_t top, const OutputView& out) {
  if (out.width <= 0 || out.height <= 0) return;
  const float w = 1.0f / float(samples.size());
  const Placement p(W, left, out.width);
  const auto sums = std::make_unique<ChunkSums>();
  const bool plainCopy = IsPlainCopy(samples);
  for (int32_t i = 0; i < out.height; ++i) {
    const int64_t y = int64_t(top) + i;
    if (!ClearOutside<Depth>(out, i, y, H, p)) continue;
    auto* row = OutputRow<Depth>(out, i);
    if constexpr (Depth::kClamped) {
      if (plainCopy) {
        CopyLimited<Depth>(SampleFrom(samples[0], int64_t(left) + p.j0, y, W).a, p.j1 - p.j0,
                           row + p.j0);
        continue;
      }
    }
    for (int64_t j = p.j0; j < p.j1; j += kChunk) {
      const int32_t n = int32_t(std::min<int64_t>(kChunk, p.j1 - j));
      AddSamples<Depth>(samples, true, int64_t(left) + j, y, W, n, sums->values);
      WriteAverage<Depth>(sums->values, n, w, row + j);
    }
  }
}

// The sums are read and written with aligned loads: 16 bytes per pixel from an allocation
// that operator new aligns to 16.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);

template <class Depth>
SampleSums<Depth>::SampleSums(int32_t W, int32_t H, int32_t left, int32_t top,
                              const OutputView& out)
    : W_(W), H_(H), left_(left), top_(top), outWidth_(std::max(out.width, 0)),
      outHeight_(std::max(out.height, 0)) {
  const Placement p(W, left, outWidth_);
  j0_ = p.j0;
  j1_ = p.j1;
  const bool inPlace = std::is_same_v<Depth, Depth32> &&
                       reinterpret_cast<uintptr_t>(out.pixels) % 16 == 0 && out.rowBytes % 16 == 0;
  if (inPlace) {
    rowFloats_ = out.rowBytes / ptrdiff_t(sizeof(float));
    base_ = static_cast<float*>(out.pixels) + 4 * j0_;
    return;
  }
  const int64_t firstRow = std::clamp<int64_t>(-int64_t(top), 0, outHeight_);
  const int64_t endRow = std::clamp<int64_t>(int64_t(H) - top, firstRow, outHeight_);
  rowFloats_ = ptrdiff_t(j1_ - j0_) * 4;
  own_.resize(size_t(endRow - firstRow) * size_t(rowFloats_));
  base_ = own_.data();
  firstRow_ = int32_t(firstRow);
}

template <class Depth>
void SampleSums<Depth>::Add(std::span<const BlendSample<Depth>> samples) {
  if (samples.empty()) return;
  for (int32_t i = 0; i < outHeight_; ++i) {
    const int64_t y = int64_t(top_) + i;
    if (y < 0 || y >= H_) continue;
    for (int64_t j = j0_; j < j1_; j += kChunk) {
      const int32_t n = int32_t(std::min<int64_t>(kChunk, j1_ - j));
      AddSamples<Depth>(samples, count_ == 0, int64_t(left_) + j, y, W_, n,
                        RowSums(i) + 4 * (j - j0_));
    }
  }
  count_ += samples.size();
}

template <class Depth>
void SampleSums<Depth>::Write(const OutputView& out) const {
  if (out.width <= 0 || out.height <= 0 || count_ == 0) return;
  const float w = 1.0f / float(count_);
  const Placement p(W_, left_, out.width);
  for (int32_t i = 0; i < out.height; ++i) {
    if (!ClearOutside<Depth>(out, i, int64_t(top_) + i, H_, p)) continue;
    // In place, each pixel's sums are read before its average is written over them.
    WriteAverage<Depth>(RowSums(i), int32_t(p.j1 - p.j0), w, OutputRow<Depth>(out, i) + p.j0);
  }
}

template class SampleSums<Depth8>;
template class SampleSums<Depth16>;
template class SampleSums<Depth32>;

template void DrawSampleAverage<Depth8>(std::span<const BlendSample<Depth8>>, int32_t, int32_t,
                                        int32_t, int32_t, const OutputView&);
template void DrawSampleAverage<Depth16>(std::span<const BlendSample<Depth16>>, int32_t, int32_t,
                                         int32_t, int32_t, const OutputView&);
template void DrawSampleAverage<Depth32>(std::span<const BlendSample<Depth32>>, int32_t, int32_t,
                                         int32_t, int32_t, const OutputView&);

}  // namespace speed
