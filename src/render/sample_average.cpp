#include "render/sample_average.h"

#include <vector>

namespace {

// Converts an averaged channel (0..1 nominal) to the output's channel type.
template <class Depth, class C>
C ToChannel(float v) {
  if constexpr (!Depth::kClamped) {
    return v;
  } else {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return C(Depth::kMax);
    return C(v * Depth::kMax + 0.5f);
  }
}

template <class Depth>
void WriteAverage(const std::vector<float>& sums, int32_t W, int32_t H, float w, int32_t left,
                  int32_t top, const OutputView& output) {
  using Pixel = typename Depth::Pixel;
  using C = decltype(Pixel{}.alpha);
  for (int32_t i = 0; i < output.height; ++i) {
    auto* row = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(output.pixels) +
                                         ptrdiff_t(i) * output.rowBytes);
    const int64_t y = int64_t(top) + i;
    for (int32_t j = 0; j < output.width; ++j) {
      const int64_t x = int64_t(left) + j;
      if (x < 0 || y < 0 || x >= W || y >= H) {
        row[j] = Pixel{};
        continue;
      }
      const float* s = &sums[(size_t(y) * size_t(W) + size_t(x)) * 4];
      row[j].red = ToChannel<Depth, C>(s[0] * w);
      row[j].green = ToChannel<Depth, C>(s[1] * w);
      row[j].blue = ToChannel<Depth, C>(s[2] * w);
      row[j].alpha = ToChannel<Depth, C>(s[3] * w);
    }
  }
}

template <class Depth>
void Accumulate(const BlendSample<Depth>& sample, size_t count, std::vector<float>& sums) {
  constexpr float scale = Depth::kChannelScale;
  const float p = sample.p;
  auto blend = [p](auto a, auto b) {
    if constexpr (Depth::kClamped) {
      return float(int32_t(b) - int32_t(a)) * p + float(a);
    } else {
      return (b - a) * p + a;
    }
  };
  const auto* A = sample.a;
  const auto* B = sample.b;
  const float* inbetween = sample.inbetween;
  for (size_t k = 0; k < count; ++k) {
    float* s = &sums[k * 4];
    if (inbetween) {
      s[0] += inbetween[3 * k];
      s[1] += inbetween[3 * k + 1];
      s[2] += inbetween[3 * k + 2];
    } else {
      s[0] += blend(A[k].red, B[k].red) * scale;
      s[1] += blend(A[k].green, B[k].green) * scale;
      s[2] += blend(A[k].blue, B[k].blue) * scale;
    }
    s[3] += blend(A[k].alpha, B[k].alpha) * scale;
  }
}

}  // namespace

template <class Depth>
void DrawSampleAverage(std::span<const BlendSample<Depth>> samples, int32_t W, int32_t H,
                       int32_t left, int32_t top, const OutputView& out) {
  const size_t count = size_t(W) * size_t(H);
  std::vector<float> sums(count * 4, 0.0f);
  for (const BlendSample<Depth>& s : samples) Accumulate<Depth>(s, count, sums);
  const float w = 1.0f / float(samples.size());
  WriteAverage<Depth>(sums, W, H, w, left, top, out);
}

template void DrawSampleAverage<Depth8>(std::span<const BlendSample<Depth8>>, int32_t, int32_t,
                                        int32_t, int32_t, const OutputView&);
template void DrawSampleAverage<Depth16>(std::span<const BlendSample<Depth16>>, int32_t, int32_t,
                                         int32_t, int32_t, const OutputView&);
template void DrawSampleAverage<Depth32>(std::span<const BlendSample<Depth32>>, int32_t, int32_t,
                                         int32_t, int32_t, const OutputView&);
