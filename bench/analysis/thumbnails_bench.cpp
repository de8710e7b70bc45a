// Reduction of one analysis-size 16-bpc world (640 x 360) to both thumbnails.
#include "analysis/thumbnails.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

std::vector<uint16_t> NoiseWorld(int32_t width, int32_t height) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> channel(0, 32768);
  std::vector<uint16_t> pixels(size_t(width) * size_t(height) * 4);
  for (size_t k = 0; k < pixels.size(); k += 4) {
    pixels[k] = 32768;
    for (size_t c = 1; c < 4; ++c) pixels[k + c] = uint16_t(channel(rng));
  }
  return pixels;
}

void BM_ThumbnailReduction640x360(benchmark::State& state) {
  const int32_t width = 640, height = 360;
  const std::vector<uint16_t> pixels = NoiseWorld(width, height);
  const World16View world{pixels.data(), uint32_t(width) * 8, width, height};
  const GammaTable table(state.range(0) == 1 ? 1.0f : 2.2f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeGrayThumbnail(world, table));
    benchmark::DoNotOptimize(MakeColorThumbnail(world, table));
  }
  state.SetLabel("per frame, gray + colour");
}
BENCHMARK(BM_ThumbnailReduction640x360)->Arg(1)->Arg(22)->Unit(benchmark::kMicrosecond);

// Reference for the ratio: one plain pass that reads every channel of the same world once.
void BM_PlainPassReference640x360(benchmark::State& state) {
  const std::vector<uint16_t> pixels = NoiseWorld(640, 360);
  for (auto _ : state) {
    uint64_t total = 0;
    for (uint16_t v : pixels) total += v;
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainPassReference640x360)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
