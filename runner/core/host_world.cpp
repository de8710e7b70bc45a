#include "core/host_world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(VELMO_X86_DISPATCH)
#include <immintrin.h>
#endif

using namespace speed;

namespace velmo {

size_t HostWorld::PixelBytes(AEGP_WorldType type) {
  switch (type) {
    case AEGP_WorldType_16: return sizeof(PF_Pixel16);
    case AEGP_WorldType_32: return sizeof(PF_PixelFloat);
    default: return sizeof(PF_Pixel8);
  }
}

HostWorld::HostWorld(AEGP_WorldType type, int32_t width, int32_t height)
    : HostWorld(type, width, height, true) {}

std::unique_ptr<HostWorld> HostWorld::ForOverwrite(AEGP_WorldType type, int32_t width, int32_t height) {
  std::unique_ptr<HostWorld> world(new HostWorld(type, width, height, false));
  const size_t pixels = size_t(std::max(width, 0)) * PixelBytes(type);
  for (int32_t y = 0; y < height; ++y) std::memset(world->Row(y) + pixels, 0, kRowPadding);
  return world;
}

HostWorld::HostWorld(AEGP_WorldType type, int32_t width, int32_t height, bool zeroed)
    : type_(type), width_(width), height_(height) {
  rowBytes_ = uint32_t(size_t(std::max(width, 0)) * PixelBytes(type) + kRowPadding);
  const size_t bytes = size_t(rowBytes_) * size_t(std::max(height, 0));
  data_ = WorldMemory::Shared().Take(bytes, zeroed);
  effect_.data = reinterpret_cast<PF_PixelPtr>(data_.get());
  effect_.rowbytes = A_long(rowBytes_);
  effect_.width = width;
  effect_.height = height;
  effect_.extent_hint = {0, 0, width, height};
  effect_.pix_aspect_ratio = {1, 1};
}

PF_PixelFormat HostWorld::PixelFormat() const {
  switch (type_) {
    case AEGP_WorldType_16: return PF_PixelFormat_ARGB64;
    case AEGP_WorldType_32: return PF_PixelFormat_ARGB128;
    default: return PF_PixelFormat_ARGB32;
  }
}

namespace {

// round(x) for 0 <= x < 2^31, as std::lround rounds: adding one half is exact there except
// just below 0.5, and no mean of 16-bit values lands there (the tests check every mean).
inline int32_t RoundMean(double x) { return int32_t(x + 0.5); }

// Converts a 16-bit decoded value (0..65535, as a mean) to the world's channel.
struct FromDecoded16 {
  static uint8_t To8(double v) { return uint8_t(RoundMean(v * 255.0 / 65535.0)); }
  static uint16_t To16(double v) { return uint16_t(RoundMean(v * 32768.0 / 65535.0)); }
  static float ToF(double v) { return float(v / 65535.0); }
};

// Float footage: values pass unchanged into float worlds, clamped into integer ones.
struct FromDecodedFloat {
  static double Clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }
  static uint8_t To8(double v) { return uint8_t(std::lround(Clamp01(v) * 255.0)); }
  static uint16_t To16(double v) { return uint16_t(std::lround(Clamp01(v) * 32768.0)); }
  static float ToF(double v) { return float(v); }
};

// The world pixel types, each with the conversion of a mean into its channel.
template <class Convert>
struct To8Bits {
  using Pixel = PF_Pixel8;
  static uint8_t Channel(double v) { return Convert::To8(v); }
};
template <class Convert>
struct To16Bits {
  using Pixel = PF_Pixel16;
  static uint16_t Channel(double v) { return Convert::To16(v); }
};
template <class Convert>
struct ToFloat {
  using Pixel = PF_PixelFloat;
  static float Channel(double v) { return Convert::ToF(v); }
};

template <class Out>
typename Out::Pixel MakePixel(double r, double g, double b, double a) {
  return {Out::Channel(a), Out::Channel(r), Out::Channel(g), Out::Channel(b)};
}

// Every 16-bit value converted once: at d = 1 the mean is the value itself.
template <class Out>
const auto& Table16() {
  using Channel = decltype(Out::Channel(0.0));
  static const std::vector<Channel> table = [] {
    std::vector<Channel> t(65536);
    for (size_t v = 0; v < t.size(); ++v) t[v] = Out::Channel(double(v));
    return t;
  }();
  return table;
}

#if defined(__SSE2__)
// round(v * 255 / 65535) of 16-bit RGBA, four pixels at a time, stored as 8-bit ARGB; returns
// the pixels done. round(v / 257) is (x - (x >> 8)) >> 8 with x = v + 128, for every v.
int32_t EightBitRowSse2(const uint16_t* p, int32_t width, PF_Pixel8* px) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(128);
  auto divide = [&](__m128i v) {
    const __m128i x = _mm_add_epi32(v, bias);
    return _mm_srli_epi32(_mm_sub_epi32(x, _mm_srli_epi32(x, 8)), 8);
  };
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(x)));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(x) + 8));
    const __m128i w0 = _mm_packs_epi32(divide(_mm_unpacklo_epi16(a, zero)), divide(_mm_unpackhi_epi16(a, zero)));
    const __m128i w1 = _mm_packs_epi32(divide(_mm_unpacklo_epi16(b, zero)), divide(_mm_unpackhi_epi16(b, zero)));
    const __m128i rgba = _mm_packus_epi16(w0, w1);
    // R, G, B, A bytes to A, R, G, B: a rotation of each 32-bit pixel.
    const __m128i argb = _mm_or_si128(_mm_slli_epi32(rgba, 8), _mm_srli_epi32(rgba, 24));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x), argb);
  }
  return x;
}
#endif

template <class Out>
void Fill16Full(const DecodedFrame& frame, HostWorld& world) {
  const auto& table = Table16<Out>();
  std::vector<uint16_t> scratch(size_t(frame.width) * 4);
  for (int32_t y = 0; y < world.height(); ++y) {
    auto* px = reinterpret_cast<typename Out::Pixel*>(world.Row(y));
    if constexpr (std::is_same_v<typename Out::Pixel, PF_Pixel8>) {
      if (frame.planar && frame.planar->ConvertRowsArgb8(y, y + 1, reinterpret_cast<uint8_t*>(px))) continue;
    }
    const uint16_t* p = frame.Row16(y, scratch.data());
    int32_t x = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<typename Out::Pixel, PF_Pixel8>) {
      x = EightBitRowSse2(p, world.width(), px);
      p += 4 * size_t(x);
    }
#endif
    for (; x < world.width(); ++x, p += 4) {
      px[x] = {table[p[3]], table[p[0]], table[p[1]], table[p[2]]};
    }
  }
}

// Adds a band row of 16-bit samples into 32-bit column sums, or, for the band's first row
// (`first`), writes it there.
void AddRow(const uint16_t* p, uint32_t* c, size_t n, bool first) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i* out = reinterpret_cast<__m128i*>(c + i);
    __m128i lo = _mm_unpacklo_epi16(v, zero), hi = _mm_unpackhi_epi16(v, zero);
    if (!first) {
      lo = _mm_add_epi32(_mm_loadu_si128(out), lo);
      hi = _mm_add_epi32(_mm_loadu_si128(out + 1), hi);
    }
    _mm_storeu_si128(out, lo);
    _mm_storeu_si128(out + 1, hi);
  }
#endif
  for (; i < n; ++i) c[i] = (first ? 0 : c[i]) + p[i];
}

void AddRow(const uint16_t* p, uint64_t* c, size_t n, bool first) {
  for (size_t i = 0; i < n; ++i) c[i] = (first ? 0 : c[i]) + p[i];
}

#if defined(__SSE2__)
// Block sums below 2^31 (signed lanes) up to this block size.
constexpr int32_t kMaxSse2Block = 181;

// Integer channels of block sums, lanes (A, R) and (G, B): round(s * max / (n * 65535)) as
// s times one factor. The exact quotient is never nearer than 1 / (2 n 65535) to a half (the
// denominator is odd), far more than the error of either this product or the scalar path's
// divisions for n up to 181 squared, so both round the same way.
inline __m128i RoundedLanes(__m128i sum, __m128d factor) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i i0 = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(sum), factor), half));
  const __m128i i1 =
      _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(sum, 8)), factor), half));
  return _mm_unpacklo_epi64(i0, i1);
}
// Four rounded channels, as 32-bit lanes (A, R, G, B), stored as one pixel.
inline void StoreLanes(__m128i v, PF_Pixel8* px) {
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
  const int32_t bytes = _mm_cvtsi128_si32(packed);
  std::memcpy(px, &bytes, sizeof(bytes));
}
inline void StoreLanes(__m128i v, PF_Pixel16* px) {
  // 32,768 does not fit a signed pack: shift into signed range and back.
  v = _mm_sub_epi32(v, _mm_set1_epi32(32768));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(px), _mm_xor_si128(_mm_packs_epi32(v, v), _mm_set1_epi16(short(0x8000))));
}
inline void StoreSums(__m128i sum, __m128d factor, double, PF_Pixel8* px) { StoreLanes(RoundedLanes(sum, factor), px); }
inline void StoreSums(__m128i sum, __m128d factor, double, PF_Pixel16* px) { StoreLanes(RoundedLanes(sum, factor), px); }
// Float channels keep the scalar path's divisions: a float rounding can fall anywhere.
inline void StoreSums(__m128i sum, __m128d, double n, PF_PixelFloat* px) {
  const __m128d count = _mm_set1_pd(n), full = _mm_set1_pd(65535.0);
  const __m128d ar = _mm_div_pd(_mm_cvtepi32_pd(sum), count);
  const __m128d gb = _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(sum, 8)), count);
  const __m128 lo = _mm_cvtpd_ps(_mm_div_pd(ar, full)), hi = _mm_cvtpd_ps(_mm_div_pd(gb, full));
  _mm_storeu_ps(reinterpret_cast<float*>(px), _mm_movelh_ps(lo, hi));
}

template <class Pixel>
constexpr double kChannelMax = std::is_same_v<Pixel, PF_Pixel8> ? 255.0 : 32768.0;

// The world pixels of one band from its column sums, a pixel's four channels in one vector;
// returns the number of pixels done (the full blocks).
template <class Pixel>
int32_t BlockMeansSse2(const uint32_t* columns, int32_t w, int32_t d, int32_t rows,
                       int32_t outWidth, Pixel* px) {
  const int32_t full = std::min(outWidth, w / d);
  const double n = double(rows * d);
  const __m128d factor = _mm_set1_pd(kChannelMax<Pixel> / (n * 65535.0));
  for (int32_t ox = 0; ox < full; ++ox) {
    const __m128i* c = reinterpret_cast<const __m128i*>(columns + size_t(ox) * size_t(d) * 4);
    __m128i sum = _mm_loadu_si128(c);
    for (int32_t i = 1; i < d; ++i) sum = _mm_add_epi32(sum, _mm_loadu_si128(c + i));
    StoreSums(_mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 1, 0, 3)), factor, n, px + ox);
  }
  return full;
}
#endif

#if defined(VELMO_X86_DISPATCH)
// BlockMeansSse2 with the four channels of a pixel rounded in one vector of doubles: the same
// operations on each lane, so the same results.
template <class Pixel>
__attribute__((target("avx2"))) int32_t BlockMeansAvx2(const uint32_t* columns, int32_t w, int32_t d,
                                                       int32_t rows, int32_t outWidth, Pixel* px) {
  const int32_t full = std::min(outWidth, w / d);
  const double n = double(rows * d);
  const __m256d factor = _mm256_set1_pd(kChannelMax<Pixel> / (n * 65535.0)), half = _mm256_set1_pd(0.5);
  for (int32_t ox = 0; ox < full; ++ox) {
    const __m128i* c = reinterpret_cast<const __m128i*>(columns + size_t(ox) * size_t(d) * 4);
    __m128i sum = _mm_loadu_si128(c);
    for (int32_t i = 1; i < d; ++i) sum = _mm_add_epi32(sum, _mm_loadu_si128(c + i));
    sum = _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 1, 0, 3));
    StoreLanes(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sum), factor), half)), px + ox);
  }
  return full;
}

// GCC 12 warns inside its own AVX-512 headers (their "undefined" vectors) at -O3.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Largest block whose sums the AVX-512 loop gathers.
constexpr int32_t kMaxGatherBlock = 8;

// Permutes that take, for sixteen blocks of d columns, the columns at offset o of every
// block out of the block's d vectors of sixteen column sums: `pair[o]` picks from vectors 0
// and 1, then `later[o][k]` keeps those lanes or takes lanes from vector k.
struct BlockGather {
  int32_t d = 0;
  alignas(64) int32_t pair[kMaxGatherBlock][16];
  alignas(64) int32_t later[kMaxGatherBlock][kMaxGatherBlock][16];
};

BlockGather GatherFor(int32_t d) {
  BlockGather g;
  g.d = d;
  for (int32_t o = 0; o < d; ++o) {
    for (int32_t j = 0; j < 16; ++j) {
      const int32_t column = d * j + o;
      g.pair[o][j] = column < 32 ? column : 0;
      for (int32_t k = 2; k < d; ++k) {
        const bool inK = column >= 16 * k && column < 16 * (k + 1);
        g.later[o][k][j] = inK ? 16 + column - 16 * k : j;
      }
    }
  }
  return g;
}

// round(sum * factor) on sixteen lanes, as BlockMeansAvx2 rounds each lane.
VELMO_AVX512 inline __m512i RoundedMeans16(__m512i sums, __m512d factor) {
  const __m512d half = _mm512_set1_pd(0.5);
  const __m256i lo = _mm512_cvttpd_epi32(
      _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(sums)), factor), half));
  const __m256i hi = _mm512_cvttpd_epi32(
      _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(sums, 1)), factor), half));
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// Sixteen 16-bit world pixels (A, R, G, B) from their channels, one per 32-bit lane.
VELMO_AVX512 inline void StorePixels16(__m512i a, __m512i r, __m512i g, __m512i b, PF_Pixel16* px) {
  const __m512i ar = _mm512_or_si512(a, _mm512_slli_epi32(r, 16));
  const __m512i gb = _mm512_or_si512(g, _mm512_slli_epi32(b, 16));
  // Per 128-bit lane: pixels 4k, 4k + 1 in `lo`, 4k + 2, 4k + 3 in `hi`.
  const __m512i lo = _mm512_unpacklo_epi32(ar, gb), hi = _mm512_unpackhi_epi32(ar, gb);
  const __m512i first = _mm512_shuffle_i32x4(lo, hi, 0x44), second = _mm512_shuffle_i32x4(lo, hi, 0xEE);
  _mm512_storeu_si512(px, _mm512_shuffle_i32x4(first, first, 0xD8));
  _mm512_storeu_si512(px + 8, _mm512_shuffle_i32x4(second, second, 0xD8));
}

// The 16-bit world pixels of one band from planes of R, G and B column sums over `rows` rows
// of an opaque picture, sixteen full blocks of D columns at a time; returns the pixels done.
template <int32_t D>
VELMO_AVX512 int32_t BlockMeansFromPlanesAvx512(const uint32_t* planes, int32_t w, const BlockGather& g,
                                                int32_t rows, int32_t outWidth, PF_Pixel16* px) {
  const int32_t full = std::min(outWidth, w / D);
  const double n = double(rows * D), f = kChannelMax<PF_Pixel16> / (n * 65535.0);
  const __m512d factor = _mm512_set1_pd(f);
  const __m512i alpha = _mm512_set1_epi32(int32_t(n * 65535.0 * f + 0.5));
  // Sums of the sixteen blocks from one plane.
  auto blockSums = [&](const uint32_t* p) VELMO_AVX512 {
    __m512i v[D];
    for (int32_t k = 0; k < D; ++k) v[k] = _mm512_loadu_si512(p + 16 * k);
    __m512i sum = _mm512_setzero_si512();
    for (int32_t o = 0; o < D; ++o) {
      __m512i t = _mm512_permutex2var_epi32(v[0], _mm512_load_si512(g.pair[o]), v[1]);
      for (int32_t k = 2; k < D; ++k) t = _mm512_permutex2var_epi32(t, _mm512_load_si512(g.later[o][k]), v[k]);
      sum = _mm512_add_epi32(sum, t);
    }
    return sum;
  };
  int32_t ox = 0;
  for (; ox + 16 <= full; ox += 16) {
    const size_t at = size_t(ox) * size_t(D);
    // Each channel in a variable of its own: an array of vectors goes through the stack.
    const __m512i r = RoundedMeans16(blockSums(planes + at), factor);
    const __m512i gr = RoundedMeans16(blockSums(planes + size_t(w) + at), factor);
    const __m512i b = RoundedMeans16(blockSums(planes + 2 * size_t(w) + at), factor);
    StorePixels16(alpha, r, gr, b, px + ox);
  }
  return ox;
}

int32_t BlockMeansFromPlanes(const uint32_t* planes, int32_t w, const BlockGather& g, int32_t rows,
                             int32_t outWidth, PF_Pixel16* px) {
  switch (g.d) {
    case 2: return BlockMeansFromPlanesAvx512<2>(planes, w, g, rows, outWidth, px);
    case 3: return BlockMeansFromPlanesAvx512<3>(planes, w, g, rows, outWidth, px);
    case 4: return BlockMeansFromPlanesAvx512<4>(planes, w, g, rows, outWidth, px);
    case 5: return BlockMeansFromPlanesAvx512<5>(planes, w, g, rows, outWidth, px);
    case 6: return BlockMeansFromPlanesAvx512<6>(planes, w, g, rows, outWidth, px);
    case 7: return BlockMeansFromPlanesAvx512<7>(planes, w, g, rows, outWidth, px);
    case 8: return BlockMeansFromPlanesAvx512<8>(planes, w, g, rows, outWidth, px);
    default: return 0;
  }
}
#pragma GCC diagnostic pop
#endif

// Columns [from, w) of planes of R, G and B column sums of an opaque picture as R, G, B, A
// sums per column, as AddRow makes them (alpha rows * 65535 a column).
void InterleavePlanes(const uint32_t* planes, int32_t w, int32_t rows, int32_t from, uint32_t* columns) {
  const uint32_t alpha = uint32_t(rows) * 65535u;
  for (size_t x = size_t(from); x < size_t(w); ++x) {
    columns[4 * x] = planes[x];
    columns[4 * x + 1] = planes[size_t(w) + x];
    columns[4 * x + 2] = planes[2 * size_t(w) + x];
    columns[4 * x + 3] = alpha;
  }
}

// Sums every sample of the band's rows [y0, y1) into `columns`, row by row.
template <class Sum>
void SumBandRows(const DecodedFrame& frame, int32_t y0, int32_t y1, std::vector<uint16_t>& scratch,
                 std::vector<Sum>& columns) {
  for (int32_t y = y0; y < y1; ++y) AddRow(frame.Row16(y, scratch.data()), columns.data(), columns.size(), y == y0);
}

#if defined(VELMO_X86_DISPATCH)
// Whether the first block means of a band are gathered from its plane sums with AVX-512:
// 16-bit worlds, blocks of 2 to kMaxGatherBlock columns.
template <class Pixel>
bool GathersFromPlanes(int32_t d) {
  return CpuHas(CpuLevel::kAvx512) && std::is_same_v<Pixel, PF_Pixel16> && d >= 2 && d <= kMaxGatherBlock;
}

// BlockMeansFromPlanes for 16-bit worlds; no pixels for the others.
template <class Pixel>
int32_t GatheredBlockMeans(const std::vector<uint32_t>& planes, int32_t w, const BlockGather& g, int32_t rows,
                           int32_t outWidth, Pixel* px) {
  if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
    return BlockMeansFromPlanes(planes.data(), w, g, rows, outWidth, px);
  } else {
    return 0;
  }
}
#endif

// The first pixels of a band from its column sums with the widest vectors there are; returns
// the pixels done (none for 64-bit sums, or blocks whose sums a signed lane cannot hold).
template <class Pixel, class Sum>
int32_t VectorBlockMeans(const std::vector<Sum>& columns, int32_t w, int32_t d, int32_t rows, int32_t outWidth,
                         Pixel* px) {
  int32_t done = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(Sum) == 4) {
    if (d > kMaxSse2Block) return 0;
#if defined(VELMO_X86_DISPATCH)
    if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
      if (CpuHas(CpuLevel::kAvx2)) done = BlockMeansAvx2(columns.data(), w, d, rows, outWidth, px);
    }
#endif
    if (done == 0) done = BlockMeansSse2(columns.data(), w, d, rows, outWidth, px);
  }
#endif
  return done;
}

// World pixels [from, outWidth) of a band, each the double mean of its block's column sums.
template <class Out, class Sum>
void ScalarBlockMeans(const std::vector<Sum>& columns, int32_t w, int32_t d, int32_t rows, int32_t from,
                      int32_t outWidth, typename Out::Pixel* px) {
  for (int32_t ox = from; ox < outWidth; ++ox) {
    const int32_t x0 = ox * d, x1 = std::min(w, x0 + d);
    Sum s[4] = {0, 0, 0, 0};
    for (const Sum* c = &columns[size_t(x0) * 4]; c != &columns[size_t(x1) * 4]; c += 4) {
      s[0] += c[0];
      s[1] += c[1];
      s[2] += c[2];
      s[3] += c[3];
    }
    const double n = double(rows * (x1 - x0));
    px[ox] = MakePixel<Out>(double(s[0]) / n, double(s[1]) / n, double(s[2]) / n, double(s[3]) / n);
  }
}

// Block sums of 16-bit values are exact in integers, and so equal the double sums. `Sum` is
// 32 bits wide while d * d * 65535 fits in it.
template <class Out, class Sum>
void Fill16Blocks(const DecodedFrame& frame, HostWorld& world, int32_t d) {
  using Pixel = typename Out::Pixel;
  const int32_t w = frame.width, h = frame.height;
  std::vector<uint16_t> scratch(size_t(w) * 4);
  std::vector<Sum> columns(size_t(w) * 4);  // per sample, the sum over the band's rows
  // Planar pictures that can sum their rows per channel as they convert them do.
  std::vector<uint32_t> planeSums(sizeof(Sum) == 4 && frame.planar ? size_t(w) * 3 : 0);
#if defined(VELMO_X86_DISPATCH)
  const bool gather = GathersFromPlanes<Pixel>(d);
  const BlockGather blockGather = gather && !planeSums.empty() ? GatherFor(d) : BlockGather{};
#endif
  for (int32_t oy = 0; oy < world.height(); ++oy) {
    const int32_t y0 = oy * d, y1 = std::min(h, y0 + d), rows = y1 - y0;
    auto* px = reinterpret_cast<Pixel*>(world.Row(oy));
    int32_t ox = 0;
    // Row by row, so that a converted row is summed while it is still in the cache.
    if (!planeSums.empty() && frame.planar->SumRowPlanes(y0, y1, planeSums.data())) {
#if defined(VELMO_X86_DISPATCH)
      if (gather) ox = GatheredBlockMeans(planeSums, w, blockGather, rows, world.width(), px);
#endif
      if constexpr (sizeof(Sum) == 4) InterleavePlanes(planeSums.data(), w, rows, ox * d, columns.data());
    } else {
      SumBandRows(frame, y0, y1, scratch, columns);
    }
    if (ox == 0) ox = VectorBlockMeans(columns, w, d, rows, world.width(), px);
    ScalarBlockMeans<Out>(columns, w, d, rows, ox, world.width(), px);
  }
}

// Blocks of dx columns by dy rows: rare (a custom resolution), so the plain path, with the same
// exact sums and double means as the square blocks.
template <class Out>
void Fill16Rectangles(const DecodedFrame& frame, HostWorld& world, int32_t dx, int32_t dy) {
  const int32_t w = frame.width, h = frame.height;
  std::vector<uint16_t> scratch(size_t(w) * 4);
  std::vector<uint64_t> columns(size_t(w) * 4);
  for (int32_t oy = 0; oy < world.height(); ++oy) {
    const int32_t y0 = oy * dy, y1 = std::min(h, y0 + dy);
    SumBandRows(frame, y0, y1, scratch, columns);
    auto* px = reinterpret_cast<typename Out::Pixel*>(world.Row(oy));
    ScalarBlockMeans<Out>(columns, w, dx, y1 - y0, 0, world.width(), px);
  }
}

// Float footage: double sums in block order, row by row.
template <class Out>
void FillFloat(const DecodedFrame& frame, HostWorld& world, int32_t dx, int32_t dy) {
  const int32_t w = frame.width, h = frame.height;
  for (int32_t oy = 0; oy < world.height(); ++oy) {
    auto* px = reinterpret_cast<typename Out::Pixel*>(world.Row(oy));
    const int32_t y0 = oy * dy, y1 = std::min(h, y0 + dy);
    for (int32_t ox = 0; ox < world.width(); ++ox) {
      const int32_t x0 = ox * dx, x1 = std::min(w, x0 + dx);
      double sum[4] = {0, 0, 0, 0};
      for (int32_t y = y0; y < y1; ++y) {
        const float* p = frame.rgbaF.data() + (size_t(y) * size_t(w) + size_t(x0)) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += double(p[c]);
        }
      }
      const double n = double((y1 - y0) * (x1 - x0));
      px[ox] = MakePixel<Out>(sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n);
    }
  }
}

template <template <class> class Out>
void Fill(const DecodedFrame& frame, HostWorld& world, int32_t dx, int32_t dy) {
  const int32_t d = dx;
  if (frame.isFloat) {
    FillFloat<Out<FromDecodedFloat>>(frame, world, dx, dy);
  } else if (dx != dy) {
    Fill16Rectangles<Out<FromDecoded16>>(frame, world, dx, dy);
  } else if (d == 1) {
    Fill16Full<Out<FromDecoded16>>(frame, world);
  } else if (d <= 255) {
    Fill16Blocks<Out<FromDecoded16>, uint32_t>(frame, world, d);
  } else {
    Fill16Blocks<Out<FromDecoded16>, uint64_t>(frame, world, d);
  }
}

}  // namespace

std::unique_ptr<HostWorld> MakeWorld(const DecodedFrame& frame, AEGP_WorldType type, int32_t d) {
  return MakeWorld(frame, type, d, d);
}

std::unique_ptr<HostWorld> MakeWorld(const DecodedFrame& frame, AEGP_WorldType type, int32_t dx,
                                     int32_t dy) {
  dx = std::max(dx, 1);
  dy = std::max(dy, 1);
  const int32_t ow = (frame.width + dx - 1) / dx;
  const int32_t oh = (frame.height + dy - 1) / dy;
  auto world = HostWorld::ForOverwrite(type, ow, oh);
  switch (type) {
    case AEGP_WorldType_16: Fill<To16Bits>(frame, *world, dx, dy); break;
    case AEGP_WorldType_32: Fill<ToFloat>(frame, *world, dx, dy); break;
    default: Fill<To8Bits>(frame, *world, dx, dy); break;
  }
  return world;
}

}  // namespace velmo
