/*
 * Runs drawing and shot detection on synthetic scenes whose changes and cuts are known in advance,
 * and compares the lists it returns. Most tests build thumbnails, choose settings and check either
 * exact frame numbers or that two ways of running give equal results. The smart detector is also
 * driven in its two stages, measuring first and deciding afterwards, with per-frame vetoes passed
 * to the second stage. Tests that force a worker count reset it to 0 themselves, because the
 * setting lasts beyond a call.
 */
#include "detect/detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/parallel.h"
#include "detect/synthetic_scene.h"

using namespace speed;

namespace {

// The shake radius of -1 selects the automatic search radius of 32 and held margin of 12 that the
// SmartConstantsFor test expects.
DetectionSettings Settings(bool mainSubjectOnly, bool protectCuts = true, double sensitivity = 0.5) {
  DetectionSettings s;
  s.mode = kDetectionActive;
  s.sensitivity = sensitivity;
  s.shakeRadius = -1;
  s.protectSceneCuts = protectCuts;
  s.mainSubjectOnly = mainSubjectOnly;
  return s;
}

// Scene cut protection stays on here, so a test with this setting also shows that switching
// detection off overrides it.
DetectionSettings Off() {
  DetectionSettings s = Settings(false);
  s.mode = kDetectionOff;
  return s;
}

const DetectionSettings kAllModes[] = {Off(), Settings(false), Settings(true)};

// The invariants every result must keep for a source of n frames.
void ExpectValidDrawingList(const DrawingList& r, size_t n) {
  // A failed ASSERT leaves only this helper, not the test that called it. It is needed here
  // because the loops below index shotIndex up to n.
  ASSERT_EQ(r.shotIndex.size(), n);
  if (n == 0) {
    EXPECT_TRUE(r.drawings.empty());
    return;
  }
  ASSERT_FALSE(r.drawings.empty());
  EXPECT_EQ(r.drawings[0], 0);
  EXPECT_EQ(r.shotIndex[0], 0);
  // Strictly rising frame numbers also rule out duplicates, and the binary search below relies on
  // this order.
  for (size_t k = 1; k < r.drawings.size(); ++k) EXPECT_LT(r.drawings[k - 1], r.drawings[k]);
  EXPECT_LT(size_t(r.drawings.back()), n);
  for (size_t i = 1; i < n; ++i) {
    const int32_t step = r.shotIndex[i] - r.shotIndex[i - 1];
    EXPECT_TRUE(step == 0 || step == 1) << i;
    // A new shot must open with a drawing, otherwise a held picture would reach across the cut.
    if (step == 1) {
      EXPECT_TRUE(std::binary_search(r.drawings.begin(), r.drawings.end(), int32_t(i))) << i;
    }
  }
}

// Three shots: drawings on 2s and 3s, a still camera, then a new background.
struct ThreeShots {
  ThumbnailList gray;
  std::vector<int32_t> drawings;
  std::vector<int32_t> shotIndex;
};

// Builds 30 frames together with the answer expected for them. Change positions count from the
// start of their shot, so they are shifted by the shot's first frame: the second shot starts at 11
// and its changes 3, 5 and 8 become drawings 14, 16 and 19.
ThreeShots MakeThreeShots() {
  ThreeShots s;
  const std::vector<std::vector<int32_t>> changes = {{2, 5, 7, 9}, {3, 5, 8}, {2, 4, 7}};
  const int32_t lengths[] = {11, 10, 9};
  int32_t first = 0;
  for (int32_t shot = 0; shot < 3; ++shot) {
    scene::Append(s.gray, scene::CharacterShot(uint32_t(10 + shot), lengths[shot], changes[size_t(shot)], uint32_t(100 * (shot + 1))));
    // The opening frame of a shot is not in its change list, so it is added here, before the
    // changes, to keep the list sorted.
    s.drawings.push_back(first);
    for (int32_t c : changes[size_t(shot)]) s.drawings.push_back(first + c);
    for (int32_t k = 0; k < lengths[shot]; ++k) s.shotIndex.push_back(shot);
    first += lengths[shot];
  }
  return s;
}

TEST(DetectDrawings, EmptyAndSingleFrameSources) {
  for (const DetectionSettings& settings : kAllModes) {
    // No frames must give an empty result, not a drawing at frame 0.
    EXPECT_EQ(DetectDrawings({}, {}, settings), DrawingList{});
    const DrawingList one = DetectDrawings({synth::Textured()}, {}, settings);
    EXPECT_EQ(one.drawings, std::vector<int32_t>{0});
    EXPECT_EQ(one.shotIndex, std::vector<int32_t>{0});
  }
}

TEST(DetectDrawings, OffMakesEveryFrameADrawingInOneShot) {
  const ThreeShots s = MakeThreeShots();
  const DrawingList r = DetectDrawings(s.gray, {}, Off());
  ASSERT_EQ(r.drawings.size(), s.gray.size());
  for (size_t i = 0; i < r.drawings.size(); ++i) EXPECT_EQ(r.drawings[i], int32_t(i));
  // The source has two cuts, yet its shot index stays 0 throughout.
  EXPECT_EQ(r.shotIndex, std::vector<int32_t>(s.gray.size(), 0));
}

TEST(DetectDrawings, FindsDrawingsAndShots) {
  const ThreeShots s = MakeThreeShots();
  for (bool mainSubjectOnly : {false, true}) {
    const DrawingList r = DetectDrawings(s.gray, {}, Settings(mainSubjectOnly));
    ExpectValidDrawingList(r, s.gray.size());
    EXPECT_EQ(r.shotIndex, s.shotIndex);
    EXPECT_EQ(r.drawings, s.drawings);
  }
}

TEST(DetectDrawings, WithoutCutProtectionTheSourceIsOneShot) {
  const ThreeShots s = MakeThreeShots();
  // Only the shot index is compared exactly; without cuts the drawings just have to keep the
  // general invariants.
  const DrawingList r = DetectDrawings(s.gray, {}, Settings(false, false));
  ExpectValidDrawingList(r, s.gray.size());
  EXPECT_EQ(r.shotIndex, std::vector<int32_t>(s.gray.size(), 0));
}

TEST(DetectDrawings, FirstFrameOfEveryShotIsADrawing) {
  // Shots whose opening frames are identical to the last frame's drawing style but a new
  // background: a cut makes them drawings even though nothing inside the shot moves.
  ThumbnailList gray;
  for (uint32_t shot = 0; shot < 3; ++shot)
    for (int32_t k = 0; k < 5; ++k) gray.push_back(scene::Frame(20 + shot, {{110, 40, 110, 100, 1}}));
  const DrawingList r = DetectDrawings(gray, {}, Settings(false));
  EXPECT_EQ(r.drawings, (std::vector<int32_t>{0, 5, 10}));
  EXPECT_EQ(r.shotIndex, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));
}

TEST(DetectDrawings, IdenticalFramesAreOneDrawing) {
  const ThumbnailList gray(8, synth::Textured());
  // The last setting is the most sensitive one, without cut protection; even there a repeated
  // picture must not count as new.
  for (const DetectionSettings& settings : {Settings(false), Settings(true), Settings(false, false, 1.0)}) {
    const DrawingList r = DetectDrawings(gray, {}, settings);
    EXPECT_EQ(r.drawings, std::vector<int32_t>{0});
    EXPECT_EQ(r.shotIndex, std::vector<int32_t>(8, 0));
  }
}

TEST(DetectDrawings, CameraMovesDuringHoldsMakeNoDrawings) {
  // One drawing held for 8 frames while the camera pans and shakes.
  const int32_t camera[][2] = {{0, 0}, {2, 0}, {4, 1}, {6, -1}, {9, 0}, {11, 2}, {13, 1}, {15, 0}};
  ThumbnailList gray;
  // The drawing number stays 9 and only the camera offset changes, by up to 3 pixels across and 2
  // down or up between neighbours.
  for (const auto& c : camera) gray.push_back(scene::Frame(3, {{110, 40, 110, 100, 9}}, c[0], c[1]));
  for (bool mainSubjectOnly : {false, true}) {
    EXPECT_EQ(DetectDrawings(gray, {}, Settings(mainSubjectOnly)).drawings, std::vector<int32_t>{0});
  }
}

TEST(SmartConstantsFor, DerivesTheThresholds) {
  struct Case {
    double sensitivity, hold, floor, factor;
  };
  // Over each half step of sensitivity the hold tolerance falls to a quarter, 0.016 to 0.004 to
  // 0.001, while the floor and the factor fall by equal amounts. Values outside 0 to 1 are
  // clamped, and NaN acts as 0.
  const Case cases[] = {{0.0, 0.016, 0.015, 0.6}, {0.5, 0.004, 0.01, 0.35}, {1.0, 0.001, 0.005, 0.1},
                        {-3.0, 0.016, 0.015, 0.6}, {7.0, 0.001, 0.005, 0.1},
                        {std::numeric_limits<double>::quiet_NaN(), 0.016, 0.015, 0.6}};
  for (const Case& c : cases) {
    DetectionSettings s;
    s.sensitivity = c.sensitivity;
    const SmartConstants k = SmartConstantsFor(s);
    EXPECT_NEAR(k.holdTolerance, c.hold, 1e-15) << c.sensitivity;
    EXPECT_NEAR(k.noiseFloor, c.floor, 1e-15) << c.sensitivity;
    EXPECT_NEAR(k.percentileFactor, c.factor, 1e-15) << c.sensitivity;
  }
  // A negative radius, whatever its size, means automatic. From 0 up, the given value serves as
  // both radius and margin, capped at 53, so 1000 gives 53 for both.
  const std::pair<int32_t, std::pair<int32_t, int32_t>> radii[] = {
      {-1, {32, 12}}, {-100, {32, 12}}, {0, {0, 0}}, {20, {20, 20}}, {53, {53, 53}}, {1000, {53, 53}}};
  for (auto [shake, expected] : radii) {
    DetectionSettings s;
    s.shakeRadius = shake;
    EXPECT_EQ(SmartConstantsFor(s).shiftRadius, expected.first) << shake;
    EXPECT_EQ(SmartConstantsFor(s).minHeldMargin, expected.second) << shake;
  }
}

// The whole results are compared, shots as well as drawings.
TEST(DetectDrawings, SensitivityOutsideTheRangeActsAsItsLimit) {
  const ThreeShots s = MakeThreeShots();
  EXPECT_EQ(DetectDrawings(s.gray, {}, Settings(true, true, -2.0)), DetectDrawings(s.gray, {}, Settings(true, true, 0.0)));
  EXPECT_EQ(DetectDrawings(s.gray, {}, Settings(true, true, 5.0)), DetectDrawings(s.gray, {}, Settings(true, true, 1.0)));
}

TEST(DetectSmart, VetoedFrameIsHeldButItsScoreCounts) {
  // Frame 1 is a new drawing held through frame 3. Vetoed, it is held; frame 2 (identical to
  // frame 1, so its own pair score is 0) then becomes the drawing thanks to frame 1's score.
  const ThumbnailList gray = {scene::Frame(4, {{110, 40, 110, 100, 1}}), scene::Frame(4, {{110, 40, 110, 100, 2}}),
                              scene::Frame(4, {{110, 40, 110, 100, 2}}), scene::Frame(4, {{110, 40, 110, 100, 2}})};
  // A null veto list means that no frame is vetoed, so the change at frame 1 is taken where it
  // happens.
  EXPECT_EQ(DetectSmart(gray, {}, Settings(false), nullptr).drawings, (std::vector<int32_t>{0, 1}));
  const std::vector<uint8_t> veto = {0, 1, 0, 0};
  EXPECT_EQ(DetectSmart(gray, {}, Settings(false), &veto).drawings, (std::vector<int32_t>{0, 2}));
  // With two vetoes in a row the score must last over both held frames, and frame 3 becomes the
  // drawing.
  const std::vector<uint8_t> vetoBoth = {0, 1, 1, 0};
  EXPECT_EQ(DetectSmart(gray, {}, Settings(false), &vetoBoth).drawings, (std::vector<int32_t>{0, 3}));
}

TEST(DetectSmart, MeasuresCanBeReusedAcrossVetoes) {
  const ThreeShots s = MakeThreeShots();
  for (const DetectionSettings& settings : {Settings(false), Settings(false, false, 0.2)}) {
    // Measuring takes no veto list, so one set of measures can serve several decisions as long as
    // the frames and settings stay the same.
    const SmartMeasures measures = MeasureSmart(s.gray, {}, settings);
    std::vector<uint8_t> veto(s.gray.size(), 0);
    // Frames 5 and 14 are real drawings in the first and second shot, so these vetoes hit frames
    // that would otherwise be chosen.
    veto[5] = veto[14] = 1;
    EXPECT_EQ(DetectSmartMeasured(s.gray, measures, settings, nullptr), DetectSmart(s.gray, {}, settings, nullptr));
    EXPECT_EQ(DetectSmartMeasured(s.gray, measures, settings, &veto), DetectSmart(s.gray, {}, settings, &veto));
  }
}

TEST(DetectSmart, VetoedRunFromTheUnvetoedResultMatchesAWholeRun) {
  // The vetoed run may take each shot's drawings before its first veto from the unvetoed
  // result; vetoes at the first frames, in the middle, at the end and in several shots.
  const ThreeShots s = MakeThreeShots();
  const size_t n = s.gray.size();
  for (const DetectionSettings& settings : {Settings(false), Settings(false, true, 0.9)}) {
    const SmartMeasures measures = MeasureSmart(s.gray, {}, settings);
    // The result handed on as a starting point comes from the same measures and settings; only the
    // vetoes differ.
    const DrawingList unvetoed = DetectSmartMeasured(s.gray, measures, settings, nullptr);
    for (const std::vector<size_t>& vetoed :
         {std::vector<size_t>{}, {1}, {5}, {5, 14}, {n - 1}, {2, 3, 4, 9, 10, 17}}) {
      std::vector<uint8_t> veto(n, 0);
      for (size_t f : vetoed) veto[f] = 1;
      // Both sides decide from the same measures, so a difference can only come from starting at
      // the unvetoed result.
      EXPECT_EQ(DetectSmartMeasured(s.gray, measures, settings, &veto, &unvetoed),
                DetectSmartMeasured(s.gray, measures, settings, &veto));
    }
  }
}

// Frames of two shots with camera moves, a secondary element and a flash: enough to exercise
// every parallel stage.
ThumbnailList BusySource() {
  // Gives 24 frames: 14 with a moving camera, one flat flash at index 14, then 9 on another
  // background. The main drawing changes on even frames and the secondary element at 2, 5, 8 and
  // 11, so their changes coincide at 2 and 8 and fall apart at 5 and 11.
  ThumbnailList gray;
  for (int32_t f = 0; f < 14; ++f) {
    const uint32_t drawing = uint32_t(f / 2);
    const uint32_t secondary = uint32_t(40 + (f + 1) / 3);
    gray.push_back(scene::Frame(6, {{120, 50, 90, 90, drawing}, {20, 20, 60, 50, secondary}}, f, f % 3 - 1));
  }
  gray.push_back(synth::Flat(250));
  for (int32_t f = 0; f < 9; ++f) gray.push_back(scene::Frame(7, {{100, 30, 120, 110, uint32_t(60 + f / 3)}}));
  return gray;
}

TEST(DetectDrawings, SameResultForAnyWorkerCountAndCall) {
  const ThumbnailList gray = BusySource();
  for (const DetectionSettings& settings : {Settings(false), Settings(true), Settings(true, true, 0.9)}) {
    SetWorkerCountForTesting(1);
    const DrawingList reference = DetectDrawings(gray, {}, settings);
    ExpectValidDrawingList(reference, gray.size());
    // Going back to one worker at the end shows that earlier calls leave nothing behind that
    // alters the result.
    for (int32_t workers : {2, 16, 1}) {
      SetWorkerCountForTesting(workers);
      EXPECT_EQ(DetectDrawings(gray, {}, settings), reference) << workers;
    }
    // Hands the count back to the machine, both for the comparison below and for the tests that
    // follow.
    SetWorkerCountForTesting(0);
    EXPECT_EQ(DetectDrawings(gray, {}, settings), reference);
  }
}

#ifdef NDEBUG
// Applies where NDEBUG is defined. One empty and one short gray thumbnail must act exactly like
// black frames of the right size.
TEST(DetectDrawings, WrongSizedThumbnailsReadAsBlackFrames) {
  ThumbnailList gray = BusySource();
  ThumbnailList repaired = gray;
  gray[3].clear();
  gray[9].resize(100);
  repaired[3].assign(kGraySize, 0);
  repaired[9].assign(kGraySize, 0);
  ThumbnailList colors(gray.size(), ColorThumbnail(kColorSize, 90));
  // A single empty colour thumbnail is enough: the run must then equal one that was given no
  // colours at all.
  colors[5].clear();
  for (const DetectionSettings& settings : kAllModes) {
    const DrawingList r = DetectDrawings(gray, colors, settings);
    ExpectValidDrawingList(r, gray.size());
    EXPECT_EQ(r, DetectDrawings(repaired, {}, settings));
  }
}
#else
// Without NDEBUG the same input has to end the process. The death test runs the call in a child
// process, and the empty pattern accepts whatever message it prints.
TEST(DetectDrawingsDeathTest, WrongSizedThumbnailsAreAProgrammingError) {
  ThumbnailList gray = BusySource();
  gray[3].clear();
  EXPECT_DEATH(DetectDrawings(gray, {}, Settings(false)), "");
}
#endif

}  // namespace
