// What the Fine Detail detector measures between neighbouring frames of labelled clips, one
// line a pair, for working out its rules: the truth (new drawing or held, effects, tags), the
// largest block residual after the camera and exposure fit, the residual in all, the fitted
// gain and whether a fit was needed. Reports; asserts nothing.
//   fine_detail_lab CLIP [CLIP...]      (CLIP: a path without .mp4 / .gt.json)
//   fine_detail_lab --cuts CLIP...      one line a pair that is or may be a cut: the cut pass's
//                                       measures and what the aligned residual leaves of it
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "detect/aligned_residual.h"
#include "detect/scene_cuts.h"
#include "detect/transitions.h"
#include "fixture_loader.h"

using namespace speed;

namespace {

// Share of blocks left under `level` gray levels a pixel.
double ShareUnder(const AlignedResidual& r, double level) {
  if (r.blocks.empty()) return 0.0;
  const double bound = level * kResidualBlock * kResidualBlock;
  return double(std::count_if(r.blocks.begin(), r.blocks.end(), [&](float v) { return v < bound; })) /
         double(r.blocks.size());
}

// The same over the outer ring of blocks two deep (the frame's border).
double BorderShareUnder(const AlignedResidual& r, double level) {
  if (r.blocks.empty()) return 0.0;
  const double bound = level * kResidualBlock * kResidualBlock;
  int count = 0, under = 0;
  for (int32_t y = 0; y < kResidualBlocksY; ++y)
    for (int32_t x = 0; x < kResidualBlocksX; ++x) {
      if (x >= 2 && y >= 2 && x < kResidualBlocksX - 2 && y < kResidualBlocksY - 2) continue;
      ++count;
      under += r.blocks[size_t(y) * kResidualBlocksX + size_t(x)] < bound;
    }
  return double(under) / count;
}

// The clip's thumbnails and its truth, of the same length; false with a line when not.
bool LoadClip(const std::string& clip, std::optional<FixtureThumbnails>& thumbs, std::optional<FixtureTruth>& truth) {
  thumbs = LoadFixtureThumbnails(clip + ".mp4");
  truth = LoadFixtureTruth(clip + ".gt.json");
  if (thumbs && truth && truth->newDrawing.size() == thumbs->gray.size()) return true;
  std::fprintf(stderr, "%s: clip or truth missing or of another length\n", clip.c_str());
  return false;
}

int PrintCuts(int argc, char** argv) {
  std::printf("clip frame truth pass score level histogram correlation gain alike4 alike8 alike16 shift zero4 zero8 prev4 prev8 next4 next8 ring8 zring8 tags\n");
  for (int k = 2; k < argc; ++k) {
    const std::string clip = argv[k];
    std::optional<FixtureThumbnails> thumbs;
    std::optional<FixtureTruth> truth;
    if (!LoadClip(clip, thumbs, truth)) return 1;
    const int32_t n = int32_t(thumbs->gray.size());
    ScenePairs pairs = EmptyScenePairs(n);
    MeasureScenePairs(thumbs->gray, thumbs->color, 0, 1, n, pairs);
    const std::vector<uint8_t> cuts = DecideSceneCuts(pairs);
    const std::string name = clip.substr(clip.rfind('/') + 1);
    for (int32_t i = 1; i < n; ++i) {
      const size_t f = size_t(i);
      const bool bound = std::abs(pairs.shifts[f].dx) == kSceneCutShiftRadius || std::abs(pairs.shifts[f].dy) == kSceneCutShiftRadius;
      if (pairs.scores[f] < 0.1 && !truth->sceneCut[f] && cuts[f] == 0 && !bound) continue;
      const AlignedResidual r = MeasureAlignedResidual(thumbs->gray[f - 1], thumbs->gray[f], pairs.shifts[f]);
      const AlignedResidual z = MeasureAlignedResidual(thumbs->gray[f - 1], thumbs->gray[f], Shift{});
      const AlignedResidual pv = MeasureAlignedResidual(thumbs->gray[f - 1], thumbs->gray[f], pairs.shifts[f - 1]);
      const AlignedResidual nx =
          MeasureAlignedResidual(thumbs->gray[f - 1], thumbs->gray[f], f + 1 < size_t(n) ? pairs.shifts[f + 1] : Shift{});
      std::string tags;
      for (const std::string& t : truth->tags[f]) tags += t + ",";
      std::printf("%s %d %s %d %.3f %.3f %.3f %.3f %.3f %.2f %.2f %.2f %d,%d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %s\n", name.c_str(), i,
                  truth->sceneCut[f] ? "CUT" : "-", cuts[f], pairs.scores[f], LocalScoreLevel(pairs.scores, i),
                  pairs.histogram[f], pairs.correlation[f], r.fit.gain, ShareUnder(r, 4), ShareUnder(r, 8),
                  ShareUnder(r, 16), pairs.shifts[f].dx, pairs.shifts[f].dy, ShareUnder(z, 4), ShareUnder(z, 8),
                  ShareUnder(pv, 4), ShareUnder(pv, 8), ShareUnder(nx, 4), ShareUnder(nx, 8), BorderShareUnder(r, 8), BorderShareUnder(z, 8), tags.empty() ? "-" : tags.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--cuts") return PrintCuts(argc, argv);
  std::printf("clip frame shot truth maxblock total gain fitted shift contrast effects tags\n");
  for (int k = 1; k < argc; ++k) {
    const std::string clip = argv[k];
    std::optional<FixtureThumbnails> thumbs;
    std::optional<FixtureTruth> truth;
    if (!LoadClip(clip, thumbs, truth)) return 1;
    std::vector<Shift> shifts;
    const std::vector<uint8_t> cuts = DetectSceneCuts(thumbs->gray, thumbs->color, shifts);
    const std::string name = clip.substr(clip.rfind('/') + 1);
    for (size_t i = 1; i < thumbs->gray.size(); ++i) {
      if (cuts[i] != 0 || truth->sceneCut[i]) continue;
      const AlignedResidual r = MeasureAlignedResidual(thumbs->gray[i - 1], thumbs->gray[i], shifts[i]);
      double total = 0.0, top = 0.0;
      for (float v : r.blocks) {
        total += v;
        top = std::max(top, double(v));
      }
      std::string effects, tags;
      for (const std::string& e : truth->effects[i]) effects += e + ",";
      for (const std::string& t : truth->tags[i]) tags += t + ",";
      std::printf("%s %zu %d %s %.0f %.0f %.3f %d %d,%d %.1f,%.1f %s %s\n", name.c_str(), i, truth->shot[i],
                  truth->newDrawing[i] ? "new" : "held", top, total, r.fit.gain, r.fitted ? 1 : 0, shifts[i].dx, shifts[i].dy, ThumbnailContrast(thumbs->gray[i - 1]), ThumbnailContrast(thumbs->gray[i]),
                  effects.empty() ? "-" : effects.c_str(), tags.empty() ? "-" : tags.c_str());
    }
  }
  return 0;
}
