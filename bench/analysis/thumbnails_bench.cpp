// Reduction of one analysis-size 16-bpc world (640 x 360) to both thumbnails.
#include "analysis/thumbnails.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace speed;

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

// Like a drawn frame: flat fills in a few colours, soft gradients and dark outlines, so that
// neighbouring pixels share channel values as in real footage (the noise world is the worst
// case for the gamma table's cache lines).
std::vector<uint16_t> DrawingWorld(int32_t width, int32_t height) {
  std::vector<uint16_t> pixels(size_t(width) * size_t(height) * 4);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const int32_t dx = x - width / 2, dy = y - height / 2;
      const int32_t r2 = dx * dx + dy * dy;
      p[0] = 32768;
      if (std::abs(r2 - 120 * 120) < 400 || std::abs(x - 100) < 2) {
        p[1] = p[2] = p[3] = 1200;  // outline
      } else if (r2 < 120 * 120) {
        p[1] = 30000, p[2] = uint16_t(18000 + dy * 20), p[3] = 9000;  // shaded fill
      } else {
        p[1] = uint16_t(8000 + y * 40), p[2] = uint16_t(12000 + y * 40), p[3] = 26000;  // sky
      }
    }
  }
  return pixels;
}

// Arguments: gamma x 10 (1: linear, 22: 2.2) and the world (0 noise, 1 drawing).
void BM_ThumbnailReduction640x360(benchmark::State& state) {
  const int32_t width = 640, height = 360;
  const std::vector<uint16_t> pixels =
      state.range(1) == 0 ? NoiseWorld(width, height) : DrawingWorld(width, height);
  const World16View world{pixels.data(), uint32_t(width) * 8, width, height};
  const GammaTable table(state.range(0) == 1 ? 1.0f : 2.2f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeGrayThumbnail(world, table));
    benchmark::DoNotOptimize(MakeColorThumbnail(world, table));
  }
  state.SetLabel(state.range(1) == 0 ? "per frame, gray + colour, noise"
                                     : "per frame, gray + colour, drawing");
}
BENCHMARK(BM_ThumbnailReduction640x360)
    ->ArgsProduct({{1, 22}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The same reductions in one pass (MakeThumbnails), as the analysis runs them.
void BM_BothThumbnailsOnePass640x360(benchmark::State& state) {
  const int32_t width = 640, height = 360;
  const std::vector<uint16_t> pixels =
      state.range(1) == 0 ? NoiseWorld(width, height) : DrawingWorld(width, height);
  const World16View world{pixels.data(), uint32_t(width) * 8, width, height};
  const GammaTable table(state.range(0) == 1 ? 1.0f : 2.2f);
  for (auto _ : state) benchmark::DoNotOptimize(MakeThumbnails(world, table));
  state.SetLabel(state.range(1) == 0 ? "per frame, noise" : "per frame, drawing");
}
BENCHMARK(BM_BothThumbnailsOnePass640x360)
    ->ArgsProduct({{1, 22}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Building the table itself (one std::pow per channel value when gamma > 1).
void BM_GammaTable(benchmark::State& state) {
  const float gamma = float(state.range(0)) / 10.0f;
  for (auto _ : state) benchmark::DoNotOptimize(GammaTable(gamma));
}
BENCHMARK(BM_GammaTable)->Arg(10)->Arg(22)->Unit(benchmark::kMicrosecond);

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
