// Per-pair kernels on real thumbnails, and whole detection over 1,000 frames, against a
// same-run reference: the per-frame reduction work of analysing 1920 x 1080 footage (the host's
// 3 x 3 downsample into a 640 x 360 world plus both thumbnails), which leaves out decoding and
// rendering and so understates the real analysis.
//   detect_bench [--fixtures=DIR] [benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/aligned_residual.h"
#include "detect/change_score.h"
#include "detect/detection.h"
#include "detect/held_match.h"
#include "detect/scene_cuts.h"
#include "fixture_loader.h"

using namespace speed;

namespace {

FixtureThumbnails& Fixture() {
  static FixtureThumbnails thumbs;
  return thumbs;
}

// Cycles through the fixture's neighbouring pairs so that every kernel sees varied content.
struct PairCursor {
  size_t i = 1;
  std::pair<const GrayThumbnail*, const GrayThumbnail*> Next() {
    const ThumbnailList& g = Fixture().gray;
    if (i >= g.size()) i = 1;
    const auto pair = std::make_pair(&g[i - 1], &g[i]);
    ++i;
    return pair;
  }
};

void BM_ShiftSearchRadius32(benchmark::State& state) {
  PairCursor cursor;
  for (auto _ : state) {
    const auto [a, b] = cursor.Next();
    benchmark::DoNotOptimize(ShiftSearch(*a, *b, 32));
  }
}
BENCHMARK(BM_ShiftSearchRadius32)->Unit(benchmark::kMicrosecond);

void BM_HeldMatch(benchmark::State& state) {
  PairCursor cursor;
  for (auto _ : state) {
    const auto [a, b] = cursor.Next();
    benchmark::DoNotOptimize(HeldMatch(*a, *b, {2, 1}, 14));
  }
}
BENCHMARK(BM_HeldMatch)->Unit(benchmark::kMicrosecond);

void BM_ChangeScore(benchmark::State& state) {
  std::vector<HalfMap> halves;
  for (const GrayThumbnail& g : Fixture().gray) halves.push_back(MakeHalfMap(g));
  size_t i = 1;
  for (auto _ : state) {
    if (i >= halves.size()) i = 1;
    benchmark::DoNotOptimize(ChangeScore(halves[i - 1], halves[i], 0, 0));
    ++i;
  }
}
BENCHMARK(BM_ChangeScore)->Unit(benchmark::kMicrosecond);

void BM_ResidualMap(benchmark::State& state) {
  PairCursor cursor;
  for (auto _ : state) {
    const auto [a, b] = cursor.Next();
    benchmark::DoNotOptimize(ResidualMap(*a, *b, {1, 0}, 14));
  }
}
BENCHMARK(BM_ResidualMap)->Unit(benchmark::kMicrosecond);

// Fine Detail's measure of a neighbouring pair, under the shift the scene-cut pass found for it.
void BM_AlignedResidual(benchmark::State& state) {
  std::vector<Shift> shifts;
  DetectSceneCuts(Fixture().gray, Fixture().color, shifts);
  PairCursor cursor;
  for (auto _ : state) {
    const size_t i = cursor.i;
    const auto [a, b] = cursor.Next();
    benchmark::DoNotOptimize(MeasureAlignedResidual(*a, *b, shifts[i]));
  }
}
BENCHMARK(BM_AlignedResidual)->Unit(benchmark::kMicrosecond);

// 1,000 frames: the fixture repeated.
ThumbnailList Repeated(const ThumbnailList& list, size_t count) {
  ThumbnailList out;
  while (out.size() < count) out.push_back(list[out.size() % list.size()]);
  return out;
}

void BM_DetectDrawings1000(benchmark::State& state) {
  const bool mainSubjectOnly = state.range(0) != 0;
  const int32_t workers = int32_t(state.range(1));
  const bool fineDetail = state.range(2) != 0;
  const ThumbnailList gray = Repeated(Fixture().gray, 1000), color = Repeated(Fixture().color, 1000);
  DetectionSettings settings;
  settings.mode = kDetectionActive;
  settings.mainSubjectOnly = mainSubjectOnly;
  settings.fineDetail = fineDetail;
  SetWorkerCountForTesting(workers);
  for (auto _ : state) benchmark::DoNotOptimize(DetectDrawings(gray, color, settings));
  SetWorkerCountForTesting(0);
  // Seconds per frame (printed with an SI prefix: "m" = milliseconds).
  state.counters["per_frame"] =
      benchmark::Counter(1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  const char* name = fineDetail ? (mainSubjectOnly ? "MainSubjectFine" : "FineDetail")
                                : (mainSubjectOnly ? "MainSubjectOnly" : "Smart");
  state.SetLabel(std::string(name) + ", " + std::to_string(workers) + " worker(s)");
}
BENCHMARK(BM_DetectDrawings1000)
    ->ArgsProduct({{0, 1}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The reference: per 1920 x 1080 frame, averaging 3 x 3 blocks of 16-bit RGBA in double into a
// 640 x 360 world and reducing it to both thumbnails.
void BM_AnalysisReductionReference1080p(benchmark::State& state) {
  const int32_t width = 1920, height = 1080, d = 3;
  std::mt19937 rng(3);
  std::vector<uint16_t> frame(size_t(width) * height * 4);
  for (auto& v : frame) v = uint16_t(rng() & 0xFFFF);
  const GammaTable gamma(1.0f);
  std::vector<uint16_t> world(size_t(width / d) * (height / d) * 4);
  for (auto _ : state) {
    for (int32_t wy = 0; wy < height / d; ++wy) {
      for (int32_t wx = 0; wx < width / d; ++wx) {
        double sums[4] = {0, 0, 0, 0};
        for (int32_t y = wy * d; y < wy * d + d; ++y)
          for (int32_t x = wx * d; x < wx * d + d; ++x)
            for (int32_t c = 0; c < 4; ++c) sums[c] += frame[(size_t(y) * width + size_t(x)) * 4 + size_t(c)];
        for (int32_t c = 0; c < 4; ++c)
          world[(size_t(wy) * (width / d) + size_t(wx)) * 4 + size_t(c)] = uint16_t(std::round(sums[c] / 9.0 * 32768.0 / 65535.0));
      }
    }
    const World16View view{world.data(), uint32_t(width / d) * 8, width / d, height / d};
    benchmark::DoNotOptimize(MakeGrayThumbnail(view, gamma));
    benchmark::DoNotOptimize(MakeColorThumbnail(view, gamma));
  }
}
BENCHMARK(BM_AnalysisReductionReference1080p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = FixturesDir(argc, argv);
  const std::string clip = dir + "/f02_camera.mp4";
  auto thumbs = LoadFixtureThumbnails(clip);
  if (!thumbs) {
    std::fprintf(stderr, "detect_bench: needs the fixture %s (--fixtures=DIR)\n", clip.c_str());
    return 1;
  }
  Fixture() = std::move(*thumbs);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
