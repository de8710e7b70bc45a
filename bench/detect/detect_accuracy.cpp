// Precision, recall and F1 of the detected drawings against each fixture clip's ground truth,
// for Smart and Main Subject Only at default settings. Reports; asserts nothing.
//   detect_accuracy [--fixtures=DIR]
#include <chrono>
#include <cstdio>
#include <string>

#include "common/parallel.h"
#include "detect/detection.h"
#include "fixture_loader.h"

using namespace speed;

namespace {

const char* const kClips[] = {"f01_static_cuts", "f02_camera", "f03_secondary", "f04_hd_mix"};

struct Score {
  int32_t truePositives = 0, falsePositives = 0, falseNegatives = 0;
  double Precision() const { return Ratio(truePositives, truePositives + falsePositives); }
  double Recall() const { return Ratio(truePositives, truePositives + falseNegatives); }
  double F1() const {
    const double p = Precision(), r = Recall();
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
  static double Ratio(int32_t a, int32_t b) { return b > 0 ? double(a) / double(b) : 0.0; }
};

// A frame is a positive when it is a new drawing; in Main Subject Only, frames where only a
// secondary element changed are negatives as well (they never are new drawings in the truth).
Score Evaluate(const DrawingList& result, const FixtureTruth& truth, bool mainSubjectOnly) {
  std::vector<bool> detected(truth.newDrawing.size(), false);
  for (int32_t f : result.drawings) {
    if (size_t(f) < detected.size()) detected[size_t(f)] = true;
  }
  Score s;
  for (size_t i = 0; i < detected.size(); ++i) {
    const bool positive = truth.newDrawing[i] && !(mainSubjectOnly && truth.secondaryOnly[i]);
    if (detected[i] && positive) ++s.truePositives;
    if (detected[i] && !positive) ++s.falsePositives;
    if (!detected[i] && positive) ++s.falseNegatives;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = FixturesDir(argc, argv);
  std::printf("%-16s %-18s %6s %6s %6s %6s %4s %4s %4s %9s\n", "clip", "mode", "frames", "P", "R", "F1",
              "TP", "FP", "FN", "ms/frame");
  std::fflush(stdout);
  int failures = 0;
  for (const char* clip : kClips) {
    const auto thumbs = LoadFixtureThumbnails(dir + "/" + clip + ".mp4");
    const auto truth = LoadFixtureTruth(dir + "/" + clip + ".gt.json");
    if (!thumbs || !truth || truth->newDrawing.size() != thumbs->gray.size()) {
      std::fprintf(stderr, "%s: fixture or truth missing or of another length\n", clip);
      ++failures;
      continue;
    }
    for (bool mainSubjectOnly : {false, true}) {
      DetectionSettings settings;  // sensitivity 0.5, automatic shake radius, protected cuts
      settings.mode = kDetectionActive;
      settings.mainSubjectOnly = mainSubjectOnly;
      const auto start = std::chrono::steady_clock::now();
      const DrawingList result = DetectDrawings(thumbs->gray, thumbs->color, settings);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const Score s = Evaluate(result, *truth, mainSubjectOnly);
      std::printf("%-16s %-18s %6zu %6.3f %6.3f %6.3f %4d %4d %4d %9.2f\n", clip,
                  mainSubjectOnly ? "MainSubjectOnly" : "Smart", thumbs->gray.size(), s.Precision(), s.Recall(),
                  s.F1(), s.truePositives, s.falsePositives, s.falseNegatives, ms / double(thumbs->gray.size()));
      std::string missed, extra;
      std::vector<bool> detected(truth->newDrawing.size(), false);
      for (int32_t f : result.drawings) detected[size_t(f)] = true;
      for (size_t i = 0; i < detected.size(); ++i) {
        const bool positive = truth->newDrawing[i] && !(mainSubjectOnly && truth->secondaryOnly[i]);
        if (detected[i] && !positive) extra += " " + std::to_string(i);
        if (!detected[i] && positive) missed += " " + std::to_string(i);
      }
      std::printf("    false positives:%s\n    missed:%s\n", extra.c_str(), missed.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
