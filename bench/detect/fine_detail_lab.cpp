// What the Fine Detail detector measures between neighbouring frames of labelled clips, one
// line a pair, for working out its rules: the truth (new drawing or held, effects, tags), the
// largest block residual after the camera and exposure fit, the residual in all, the fitted
// gain and whether a fit was needed. Reports; asserts nothing.
//   fine_detail_lab CLIP [CLIP...]      (CLIP: a path without .mp4 / .gt.json)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/aligned_residual.h"
#include "detect/scene_cuts.h"
#include "fixture_loader.h"

using namespace speed;

int main(int argc, char** argv) {
  std::printf("clip frame shot truth maxblock total gain fitted shift effects tags\n");
  for (int k = 1; k < argc; ++k) {
    const std::string clip = argv[k];
    const auto thumbs = LoadFixtureThumbnails(clip + ".mp4");
    const auto truth = LoadFixtureTruth(clip + ".gt.json");
    if (!thumbs || !truth || truth->newDrawing.size() != thumbs->gray.size()) {
      std::fprintf(stderr, "%s: clip or truth missing or of another length\n", clip.c_str());
      return 1;
    }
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
      std::printf("%s %zu %d %s %.0f %.0f %.3f %d %d,%d %s %s\n", name.c_str(), i, truth->shot[i],
                  truth->newDrawing[i] ? "new" : "held", top, total, r.fit.gain, r.fitted ? 1 : 0, shifts[i].dx, shifts[i].dy,
                  effects.empty() ? "-" : effects.c_str(), tags.empty() ? "-" : tags.c_str());
    }
  }
  return 0;
}
