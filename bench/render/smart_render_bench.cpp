// The drawing routine's pixel part for one 1920 x 1080 output frame in each depth, with the
// source frames already in memory (no fetch), against a plain copy of the frame's float
// accumulator (1920 x 1080 x 4 floats). Target: at most 3 times the copy per output frame; the
// motion-blur case reports its time per sample as well.
#include "render/sample_average.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace speed;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr int32_t kFrames = 4;  // distinct drawings the motion-blur samples blend between

// Channel values spread over the depth's range, from a cheap generator (xorshift).
template <class Depth>
std::vector<typename Depth::Pixel> NoiseFrame(uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  auto channel = [&next]() -> decltype(typename Depth::Pixel{}.alpha) {
    if constexpr (Depth::kClamped) {
      return decltype(typename Depth::Pixel{}.alpha)(next() % uint32_t(Depth::kMax + 1));
    } else {
      return float(next() >> 8) * (1.0f / 16777216.0f);
    }
  };
  std::vector<typename Depth::Pixel> pixels(kPixels);
  for (auto& p : pixels) p = {channel(), channel(), channel(), channel()};
  return pixels;
}

template <class Depth>
struct Scene {
  std::vector<std::vector<typename Depth::Pixel>> frames;
  std::vector<typename Depth::Pixel> output;

  Scene() : output(kPixels) {
    for (int32_t f = 0; f < kFrames; ++f) frames.push_back(NoiseFrame<Depth>(uint32_t(f + 1)));
  }

  BlendSample<Depth> Sample(int32_t a, int32_t b, float t) const {
    return {frames[size_t(a)].data(), frames[size_t(b)].data(), t, nullptr};
  }

  void Draw(const std::vector<BlendSample<Depth>>& samples) {
    const OutputView view{output.data(), ptrdiff_t(kWidth * sizeof(typename Depth::Pixel)),
                          kWidth, kHeight};
    DrawSampleAverage<Depth>(samples, kWidth, kHeight, 0, 0, view);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
};

// Samples of one case: 0 one drawing held (t = 0), 1 a blended pair (t = 0.5), 2 seven
// motion-blur samples over four drawings.
template <class Depth>
std::vector<BlendSample<Depth>> CaseSamples(const Scene<Depth>& scene, int64_t which) {
  if (which == 0) return {scene.Sample(0, 0, 0.0f)};
  if (which == 1) return {scene.Sample(0, 1, 0.5f)};
  return {scene.Sample(0, 0, 0.0f), scene.Sample(0, 1, 0.25f), scene.Sample(0, 1, 0.75f),
          scene.Sample(1, 2, 0.5f), scene.Sample(2, 2, 0.0f), scene.Sample(2, 3, 0.25f),
          scene.Sample(2, 3, 0.75f)};
}

template <class Depth>
void BM_DrawOutputFrame1080p(benchmark::State& state) {
  Scene<Depth> scene;
  const std::vector<BlendSample<Depth>> samples = CaseSamples(scene, state.range(0));
  for (auto _ : state) scene.Draw(samples);
  static const char* const kCases[] = {"held (t = 0)", "blended pair (t = 0.5)",
                                       "motion blur, 7 samples"};
  state.SetLabel(kCases[state.range(0)]);
  // Seconds per sample, shown in the counter column.
  state.counters["per_sample"] = benchmark::Counter(
      double(samples.size()), benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(BM_DrawOutputFrame1080p, Depth8)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DrawOutputFrame1080p, Depth16)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DrawOutputFrame1080p, Depth32)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Reference for the ratio: a memory copy of one frame's float accumulator.
void BM_AccumulatorCopyReference1080p(benchmark::State& state) {
  std::vector<float> from(kPixels * 4, 0.5f), to(kPixels * 4, 0.0f);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AccumulatorCopyReference1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
