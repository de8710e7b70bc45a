// The kept detection results are keyed by every detection setting: a result is served only
// for settings equal to those it was detected with.
#include "analysis/cache/kept_detections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace speed;

namespace {

TEST(KeptDetections, AResultIsServedOnlyForItsOwnSettings) {
  DetectionSettings smart;
  smart.mainSubjectOnly = false;
  DetectionSettings fine = smart;
  fine.fineDetail = true;
  DetectionSettings mainFine = fine;
  mainFine.mainSubjectOnly = true;
  DetectionSettings main = mainFine;
  main.fineDetail = false;

  // Each setting's detection gives a list of its own, so that a result served for the wrong
  // settings shows.
  const std::vector<DetectionSettings> settings = {smart, fine, mainFine, main};
  KeptDetections kept;
  int32_t runs = 0;
  for (int32_t round = 0; round < 2; ++round) {
    for (size_t k = 0; k < settings.size(); ++k) {
      SCOPED_TRACE("round " + std::to_string(round) + ", settings " + std::to_string(k));
      bool detected = false;
      const auto drawings = kept.For(
          settings[k], [&] { return DrawingList{{0, int32_t(k) + 1}, {0, 0, 0, 0, 0, 0}}; }, detected);
      runs += detected;
      EXPECT_EQ(detected, round == 0);
      EXPECT_EQ(drawings->drawings, (std::vector<int32_t>{0, int32_t(k) + 1}));
    }
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(kept.Count(), 4u);
}

}  // namespace
