// libFuzzer target: random thumbnails (of any size), settings (Smart, Main Subject Only and
// their Fine Detail choices) and frame counts fed to DetectDrawings, whose result must keep
// the DrawingList invariants. Built with -fsanitize=fuzzer,address,undefined, so any read
// outside a buffer stops the run too.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/parallel.h"
#include "detect/detection.h"

using namespace speed;

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "DrawingList invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckInvariants(const DrawingList& r, size_t n) {
  Require(r.shotIndex.size() == n, "one shot index per frame");
  if (n == 0) {
    Require(r.drawings.empty(), "no drawings without frames");
    return;
  }
  Require(!r.drawings.empty() && r.drawings[0] == 0, "frame 0 is a drawing");
  Require(r.shotIndex[0] == 0, "frame 0 is in shot 0");
  for (size_t k = 1; k < r.drawings.size(); ++k) Require(r.drawings[k - 1] < r.drawings[k], "drawings ascend");
  Require(size_t(r.drawings.back()) < n, "drawings inside the source");
  for (size_t i = 1; i < n; ++i) {
    const int32_t step = r.shotIndex[i] - r.shotIndex[i - 1];
    Require(step == 0 || step == 1, "shots grow by at most one");
    if (step == 1)
      Require(std::binary_search(r.drawings.begin(), r.drawings.end(), int32_t(i)), "a shot starts with a drawing");
  }
}

// A gray thumbnail made from a few input bytes: a copy of the previous frame (possibly moved,
// brightened or locally changed), a flat frame, noise, or an entry of the wrong size.
GrayThumbnail MakeGray(FuzzedDataProvider& in, const GrayThumbnail* previous) {
  const int kind = in.ConsumeIntegralInRange(0, 6);
  if (kind == 0) return GrayThumbnail(in.ConsumeIntegralInRange<size_t>(0, 2 * kGraySize), in.ConsumeIntegral<uint8_t>());
  GrayThumbnail g(kGraySize, in.ConsumeIntegral<uint8_t>());
  if (kind == 1) return g;  // flat
  uint32_t state = in.ConsumeIntegral<uint32_t>();
  const auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  if (kind == 2 || previous == nullptr || previous->size() != kGraySize) {
    for (auto& v : g) v = uint8_t(next());
    return g;
  }
  const int32_t dx = in.ConsumeIntegralInRange(-60, 60), dy = in.ConsumeIntegralInRange(-40, 40);
  const int32_t gain = in.ConsumeIntegralInRange(0, 3), offset = in.ConsumeIntegralInRange(-80, 80);
  for (int32_t y = 0; y < kGrayHeight; ++y) {
    for (int32_t x = 0; x < kGrayWidth; ++x) {
      const int32_t sx = std::clamp(x - dx, 0, kGrayWidth - 1), sy = std::clamp(y - dy, 0, kGrayHeight - 1);
      const int32_t v = (*previous)[size_t(sy) * kGrayWidth + size_t(sx)] * gain + offset;
      g[size_t(y) * kGrayWidth + size_t(x)] = uint8_t(std::clamp(v, 0, 255));
    }
  }
  if (kind >= 5) {  // a local change: a new drawing
    const int32_t x0 = in.ConsumeIntegralInRange(0, kGrayWidth - 1), y0 = in.ConsumeIntegralInRange(0, kGrayHeight - 1);
    const int32_t w = in.ConsumeIntegralInRange(1, 200), h = in.ConsumeIntegralInRange(1, 120);
    for (int32_t y = y0; y < std::min(kGrayHeight, y0 + h); ++y)
      for (int32_t x = x0; x < std::min(kGrayWidth, x0 + w); ++x) g[size_t(y) * kGrayWidth + size_t(x)] = uint8_t(next());
  }
  return g;
}

ThumbnailList MakeColors(FuzzedDataProvider& in, size_t n) {
  const int kind = in.ConsumeIntegralInRange(0, 3);
  if (kind == 0) return {};
  const size_t count = kind == 3 ? in.ConsumeIntegralInRange<size_t>(0, n + 2) : n;
  ThumbnailList colors;
  for (size_t i = 0; i < count; ++i) {
    const bool wrongSize = kind == 2 && in.ConsumeBool();
    const size_t size = wrongSize ? in.ConsumeIntegralInRange<size_t>(0, 2 * kColorSize) : kColorSize;
    colors.emplace_back(size, in.ConsumeIntegral<uint8_t>());
  }
  return colors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  SetWorkerCountForTesting(in.ConsumeBool() ? 1 : 3);
  DetectionSettings settings;
  settings.mode = in.ConsumeBool() ? kDetectionActive : in.ConsumeIntegral<int32_t>();
  settings.sensitivity = in.ConsumeBool() ? in.ConsumeFloatingPoint<double>() : in.ConsumeProbability<double>();
  settings.shakeRadius = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange(-2, 60);
  settings.protectSceneCuts = in.ConsumeBool();
  settings.mainSubjectOnly = in.ConsumeBool();
  settings.fineDetail = in.ConsumeBool();  // both Fine Detail choices with the two above
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 10);
  ThumbnailList gray;
  for (size_t i = 0; i < n; ++i) gray.push_back(MakeGray(in, gray.empty() ? nullptr : &gray.back()));
  const ThumbnailList colors = MakeColors(in, n);
  CheckInvariants(DetectDrawings(gray, colors, settings), n);
  return 0;
}
