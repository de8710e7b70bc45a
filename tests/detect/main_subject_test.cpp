#include "detect/main_subject.h"

#include <gtest/gtest.h>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/synthetic_scene.h"

using namespace speed;

namespace {

// Residual maps of one shot of d + 1 frames starting at frame 0: group g's cells take the
// value in `values` at the transitions its pattern marks (transition t ends at frame t + 1).
struct Group {
  int32_t firstCell, cells;
  std::vector<int32_t> activeAt;  // transitions
  uint8_t value = 100;
};

std::vector<std::vector<uint8_t>> Maps(int32_t transitions, const std::vector<Group>& groups) {
  std::vector<std::vector<uint8_t>> maps(size_t(transitions) + 1);
  for (int32_t t = 0; t < transitions; ++t) {
    std::vector<uint8_t> map(kResidualSize, 0);
    for (const Group& g : groups) {
      if (std::find(g.activeAt.begin(), g.activeAt.end(), t) == g.activeAt.end()) continue;
      for (int32_t c = g.firstCell; c < g.firstCell + g.cells; ++c) map[size_t(c)] = g.value;
    }
    maps[size_t(t) + 1] = std::move(map);
  }
  return maps;
}

const MainSubjectThresholds kDefault = {13, 0.25, 12};

std::vector<uint8_t> Refined(const std::vector<std::vector<uint8_t>>& maps, std::vector<uint8_t> flags,
                             const MainSubjectThresholds& thresholds = kDefault) {
  RefineShotDrawings(maps, 0, int32_t(maps.size()), thresholds, flags);
  return flags;
}

TEST(MainSubjectThresholdsFor, FollowsTheSensitivity) {
  struct Case {
    double sensitivity;
    int32_t change;
    double ratio;
  };
  for (const Case& c : {Case{0.0, 22, 0.35}, Case{0.5, 13, 0.25}, Case{1.0, 4, 0.15}, Case{-1.0, 22, 0.35}, Case{3.0, 4, 0.15}}) {
    DetectionSettings s;
    s.sensitivity = c.sensitivity;
    EXPECT_EQ(MainSubjectThresholdsFor(s).change, c.change) << c.sensitivity;
    EXPECT_NEAR(MainSubjectThresholdsFor(s).subjectRatio, c.ratio, 1e-15) << c.sensitivity;
  }
  for (auto [shake, radius] : {std::pair{-1, 12}, std::pair{0, 0}, std::pair{30, 30}, std::pair{99, 53}}) {
    DetectionSettings s;
    s.shakeRadius = shake;
    EXPECT_EQ(MainSubjectThresholdsFor(s).radius, radius);
  }
}

TEST(RefineShotDrawings, VetoesTransitionsDrivenBySecondaryTiming) {
  // The main subject changes at transitions 1, 3, 5 and pauses at 2 and 4; a secondary
  // element changes exactly in those pauses.
  const auto maps = Maps(6, {{0, 30, {1, 3, 5}}, {1000, 20, {2, 4}}});
  EXPECT_EQ(Refined(maps, {1, 1, 1, 1, 1, 1, 1}), (std::vector<uint8_t>{1, 1, 1, 0, 1, 0, 1}));
}

TEST(RefineShotDrawings, LeavesSmallShotsAlone) {
  const auto flags = std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1};
  // 49 moving cells (and 200 at exactly the threshold, which do not count): untouched.
  EXPECT_EQ(Refined(Maps(6, {{0, 30, {1, 3, 5}}, {1000, 19, {2, 4}}, {5000, 200, {0, 2, 4}, 13}}), flags), flags);
  // One more moving cell and the same pattern is vetoed.
  EXPECT_EQ(Refined(Maps(6, {{0, 30, {1, 3, 5}}, {1000, 20, {2, 4}}, {5000, 200, {0, 2, 4}, 13}}), flags),
            (std::vector<uint8_t>{1, 1, 1, 0, 1, 0, 1}));
  // A shot of three frames (two transitions) is never examined.
  const auto shortMaps = Maps(2, {{0, 300, {0}}, {1000, 200, {1}}});
  EXPECT_EQ(Refined(shortMaps, {1, 1, 1}), (std::vector<uint8_t>{1, 1, 1}));
}

TEST(RefineShotDrawings, KeepsDrawingsWhenAllClustersAreMain) {
  // Three groups on compatible timings (none changes in another's pauses).
  const auto maps = Maps(8, {{0, 200, {1, 3, 5, 7}}, {3000, 150, {1, 5}}, {6000, 100, {3, 7}}});
  const std::vector<uint8_t> flags(9, 1);
  EXPECT_EQ(Refined(maps, flags), flags);
}

TEST(RefineShotDrawings, KeepsTransitionsWithEnoughMainChange) {
  // The main subject (40 cells) changes at odd transitions and pauses at 2, 4, 6, 8. A second
  // group changing at 2 and 9 peaks in only one of those four pauses, so it is main too; the
  // secondary element changes in every pause. Transition 2 mixes the two: it stays a drawing
  // when the main share reaches a quarter, 7 of 27, and not at 6 of 26.
  const std::vector<uint8_t> flags(11, 1);
  const auto withMainCells = [](int32_t cells) {
    return Maps(10, {{0, 40, {1, 3, 5, 7, 9}}, {1000, 20, {2, 4, 6, 8}}, {2000, cells, {2, 9}}});
  };
  EXPECT_EQ(Refined(withMainCells(7), flags), (std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(Refined(withMainCells(6), flags), (std::vector<uint8_t>{1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST(RefineShotDrawings, OnlyFlaggedFramesAreExamined) {
  const auto maps = Maps(6, {{0, 30, {1, 3, 5}}, {1000, 20, {2, 4}}});
  EXPECT_EQ(Refined(maps, {1, 0, 1, 1, 1, 0, 0}), (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 0}));
}

DetectionSettings MainSubject() {
  DetectionSettings s;
  s.mode = kDetectionActive;
  s.mainSubjectOnly = true;
  return s;
}

DrawingList SmartOf(const ThumbnailList& gray) {
  DetectionSettings s = MainSubject();
  s.mainSubjectOnly = false;
  return DetectDrawings(gray, {}, s);
}

// A character changing on 2s and a secondary sprite changing while it holds.
ThumbnailList CharacterWithSecondary() {
  const int32_t mainAt[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
  const int32_t secondaryAt[] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3};
  ThumbnailList gray;
  for (size_t f = 0; f < 12; ++f) {
    gray.push_back(scene::Frame(8, {{20, 20, 150, 140, uint32_t(200 + mainAt[f])},
                                    {185, 30, 120, 120, uint32_t(300 + secondaryAt[f])}}));
  }
  return gray;
}

TEST(RefineMainSubject, VetoesSecondaryOnlyDrawings) {
  const ThumbnailList gray = CharacterWithSecondary();
  const DrawingList smart = SmartOf(gray);
  EXPECT_EQ(smart.drawings, (std::vector<int32_t>{0, 2, 3, 4, 6, 7, 8, 10, 11}));
  const DrawingList refined = RefineMainSubject(gray, {}, MainSubject(), smart);
  EXPECT_EQ(refined.drawings, (std::vector<int32_t>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(refined.shotIndex, smart.shotIndex);
  EXPECT_EQ(DetectDrawings(gray, {}, MainSubject()), refined);
}

TEST(RefineMainSubject, ReturnsTheSmartResultWhenNothingIsVetoed) {
  const ThumbnailList gray = scene::CharacterShot(9, 10, {2, 4, 7}, 50);
  const DrawingList smart = SmartOf(gray);
  EXPECT_EQ(RefineMainSubject(gray, {}, MainSubject(), smart), smart);
  // Even a smart result that detection would not produce comes back as it is.
  DrawingList odd = smart;
  odd.drawings = {0, 1, 2, 3};
  EXPECT_EQ(RefineMainSubject(gray, {}, MainSubject(), odd), odd);
}

TEST(RefineMainSubject, IsDeterministic) {
  const ThumbnailList gray = CharacterWithSecondary();
  const DrawingList smart = SmartOf(gray);
  SetWorkerCountForTesting(1);
  const DrawingList first = RefineMainSubject(gray, {}, MainSubject(), smart);
  SetWorkerCountForTesting(16);
  EXPECT_EQ(RefineMainSubject(gray, {}, MainSubject(), smart), first);
  SetWorkerCountForTesting(0);
  EXPECT_EQ(RefineMainSubject(gray, {}, MainSubject(), smart), first);
}

}  // namespace
