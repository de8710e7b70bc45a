// The planning of every output frame of a render of fixture f04 (the detection result each
// frame needs, then its samples) with "Sensitivity" keyframed to a new value every four
// frames, cycling through three values, against the same with it constant. Kept detection
// results make the animated render cost one detection per distinct value; without them it
// detects again at every change. Thumbnails come from the fixture loader (no host).
//   animated_settings_bench [--fixtures=DIR] [--runs=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_loader.h"
#include "common/log_sink.h"
#include "host/retime.h"
#include "retime/retime_plan.h"

using namespace speed;

namespace {

struct Run {
  double seconds = 0;
  int32_t detections = 0;
};

// Plans every frame of the source once, with the sensitivity of each frame.
Run PlanRender(const FixtureThumbnails& f, bool animated) {
  SourceAnalysis analysis;
  analysis.frameCount = int32_t(f.gray.size());
  analysis.thumbs = std::make_shared<ThumbnailStore>(analysis.frameCount, platform::ScratchFile::Create());
  for (int32_t i = 0; i < analysis.frameCount; ++i) analysis.thumbs->Put(i, f.gray[size_t(i)], f.color[size_t(i)]);
  MemoryLog log;
  RetimeSettings settings;
  settings.removalMode = 2.0;  // smart
  settings.inbetweens = 2.0;   // frame blend
  const double values[] = {40.0, 50.0, 60.0};
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < analysis.frameCount; ++i) {
    settings.sensitivity = animated ? values[(i / 4) % 3] : 50.0;
    const auto drawings = DetectionFor(analysis, DetectionSettingsFor(settings, f.width), 1, log, nullptr, UINT64_MAX);
    if (!drawings->drawings.empty()) PlanFrameSamples(*drawings, i + 0.25, 1.0, settings);
  }
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.detections = int32_t(log.Messages().size());
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = FixturesDir(argc, argv);
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
  }
  const std::string clip = dir + "/f04_hd_mix.mp4";
  auto thumbs = LoadFixtureThumbnails(clip);
  if (!thumbs) {
    std::fprintf(stderr, "animated_settings_bench: needs the fixture %s (--fixtures=DIR)\n", clip.c_str());
    return 1;
  }
  std::vector<double> constant, animated;
  Run lastConstant, lastAnimated;
  for (int r = 0; r < runs; ++r) {  // alternating, so that both see the same machine load
    lastConstant = PlanRender(*thumbs, false);
    lastAnimated = PlanRender(*thumbs, true);
    constant.push_back(lastConstant.seconds);
    animated.push_back(lastAnimated.seconds);
  }
  const double c = Median(constant), a = Median(animated);
  std::printf("f04: %zu frames planned, medians of %d alternating runs\n", thumbs->gray.size(), runs);
  std::printf("constant sensitivity:  %8.1f ms, %d detection(s)\n", c * 1e3, lastConstant.detections);
  std::printf("keyframed sensitivity: %8.1f ms, %d detection(s)\n", a * 1e3, lastAnimated.detections);
  std::printf("ratio keyframed / constant: %.2f\n", a / c);
  return 0;
}
