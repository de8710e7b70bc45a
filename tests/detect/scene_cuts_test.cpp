#include "detect/scene_cuts.h"

#include <gtest/gtest.h>

#include "analysis/synthetic_thumbs.h"
#include "common/parallel.h"

using namespace speed;

namespace {

using synth::Flat;
using synth::Textured;

ColorThumbnail SolidColor(uint8_t r, uint8_t g, uint8_t b) {
  ColorThumbnail c(kColorSize);
  for (size_t k = 0; k < kColorSize; k += 3) {
    c[k] = r;
    c[k + 1] = g;
    c[k + 2] = b;
  }
  return c;
}

// Same broad layout, different middle-scale detail: block correlation about 0.70, pair score
// about 0.37, gray histograms nearly equal.
GrayThumbnail SameLayout(uint32_t detailSeed) {
  return synth::Gray([=](int32_t x, int32_t y) {
    const double v = 20 + 110 * synth::ValueNoise(x, y, 40, 99) + 100 * synth::ValueNoise(x, y, 14, detailSeed);
    return uint8_t(std::clamp(v, 0.0, 255.0));
  });
}

TEST(IsSceneCut, AppliesTheTwoRules) {
  struct Case {
    double score, level, histogram, correlation;
    bool cut;
  };
  const Case cases[] = {
      {0.099, 0.0, 2.0, -1.0, false},  // low pair score: never a cut
      {0.5, 0.0, 0.5, 0.85, false},    // same layout, new colours
      {0.5, 0.0, 0.4, 0.79, true},     // histogram rule
      {0.5, 0.0, 0.39, 0.79, false},
      {0.15, 0.0, 0.0, 0.59, true},    // score rule at its floor: 5 x 0.01 is below 0.15
      {0.149, 0.0, 0.0, 0.59, false},
      {0.15, 0.0, 0.0, 0.6, false},
      {0.3, 0.1, 0.0, 0.5, false},     // busy neighbours raise the bar to 0.5
      {0.5, 0.1, 0.0, 0.5, true},
      {0.1, 0.0, 0.4, 0.0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSceneCut(c.score, c.level, c.histogram, c.correlation), c.cut)
        << c.score << " " << c.level << " " << c.histogram << " " << c.correlation;
}

TEST(LocalScoreLevel, IsTheUpperMedianOfTheNeighbours) {
  const std::vector<double> scores = {0.0, 0.9, 0.1, 0.7, 0.3, 0.8, 0.2, 0.6, 0.5, 0.4};
  EXPECT_EQ(LocalScoreLevel({0.0, 0.7}, 1), 0.0);     // nothing around
  EXPECT_EQ(LocalScoreLevel(scores, 1), 0.3);         // {0.1, 0.7, 0.3}
  EXPECT_EQ(LocalScoreLevel(scores, 5), 0.5);         // {0.1, 0.2, 0.3, 0.5, 0.6, 0.7} -> index 3
  EXPECT_EQ(LocalScoreLevel(scores, 9), 0.5);         // {0.2, 0.5, 0.6}
}

TEST(HistogramDistance, GrayAndColourBins) {
  const GrayThumbnail a = Textured();
  EXPECT_EQ(HistogramDistance(a, a, nullptr, nullptr), 0.0);
  EXPECT_NEAR(HistogramDistance(Flat(0), Flat(255), nullptr, nullptr), 2.0, 1e-9);
  EXPECT_EQ(HistogramDistance(Flat(0), Flat(15), nullptr, nullptr), 0.0);  // one gray bin
  const ColorThumbnail red = SolidColor(200, 30, 30), blue = SolidColor(30, 30, 200);
  EXPECT_NEAR(HistogramDistance(a, a, &red, &blue), 2.0, 1e-9);
  // Only one colour thumbnail: gray bins.
  EXPECT_EQ(HistogramDistance(a, a, &red, nullptr), 0.0);
}

TEST(BlockCorrelation, FindsTheLayoutUnderGridShifts) {
  const GrayThumbnail a = Textured();
  EXPECT_NEAR(BlockCorrelation(a, a), 1.0, 1e-12);
  EXPECT_NEAR(BlockCorrelation(a, Textured(20, -10)), 1.0, 1e-12);  // two cells right, one up
  EXPECT_EQ(BlockCorrelation(Flat(30), Flat(200)), 1.0);             // flat grids
  const GrayThumbnail inverted = synth::Gray([](int32_t x, int32_t y) { return uint8_t(255 - synth::Texture(x, y)); });
  EXPECT_LT(BlockCorrelation(a, inverted), 0.5);
}

TEST(DetectSceneCuts, ShortSources) {
  EXPECT_TRUE(DetectSceneCuts({}, {}).empty());
  EXPECT_EQ(DetectSceneCuts({Textured()}, {}), std::vector<uint8_t>{0});
  // Two frames: the local level is 0, so an unrelated picture is a cut.
  EXPECT_EQ(DetectSceneCuts({Textured(0, 0, 1), Textured(0, 0, 2)}, {}), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(DetectSceneCuts({Textured(), Textured(2, 1)}, {}), (std::vector<uint8_t>{0, 0}));
}

TEST(DetectSceneCuts, HandsOutThePairShifts) {
  const ThumbnailList gray = {Textured(), Textured(3, -2), Textured(5, 1), Textured(0, 0, 4)};
  std::vector<Shift> shifts;
  const std::vector<uint8_t> cuts = DetectSceneCuts(gray, {}, shifts);
  EXPECT_EQ(cuts, DetectSceneCuts(gray, {}));
  ASSERT_EQ(shifts.size(), gray.size());
  EXPECT_EQ(shifts[0], (Shift{0, 0}));
  for (size_t i = 1; i < gray.size(); ++i) EXPECT_EQ(shifts[i], ShiftSearch(gray[i - 1], gray[i], 32)) << i;
  EXPECT_EQ(shifts[1], (Shift{3, -2}));
}

TEST(DetectSceneCuts, UniformFramesOfDifferentBrightnessAreNoCut) {
  EXPECT_EQ(DetectSceneCuts({Flat(50), Flat(200), Flat(120)}, {}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(DetectSceneCuts, CutsBetweenShotsUnderCameraMoves) {
  ThumbnailList gray;
  for (int32_t k = 0; k < 4; ++k) gray.push_back(Textured(k, k / 2, 1));
  for (int32_t k = 0; k < 3; ++k) gray.push_back(Textured(-2 * k, 0, 2));
  for (int32_t k = 0; k < 3; ++k) gray.push_back(Textured(0, k, 3));
  // A flat grid correlates fully with any other, so a fade to flat grey is no cut.
  gray.push_back(Flat(128));
  EXPECT_EQ(DetectSceneCuts(gray, {}), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
  // Busy neighbours: the same unrelated picture right after a cut needs five times their level.
  const ThumbnailList busy = {Textured(0, 0, 1), Textured(0, 0, 2), Textured(0, 0, 3), Textured(0, 0, 4)};
  EXPECT_EQ(DetectSceneCuts(busy, {}), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DetectSceneCuts, ColourDecidesASameLayoutCutOnlyWhenEveryFrameHasOne) {
  const ThumbnailList gray = {SameLayout(1), SameLayout(2)};
  const ThumbnailList colors = {SolidColor(200, 30, 30), SolidColor(30, 30, 200)};
  EXPECT_EQ(DetectSceneCuts(gray, colors), (std::vector<uint8_t>{0, 1}));
  // A colour list of another length is ignored: gray histograms alone see no cut here.
  const ThumbnailList tooMany = {colors[0], colors[1], colors[1]};
  EXPECT_EQ(DetectSceneCuts(gray, tooMany), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(DetectSceneCuts(gray, {}), (std::vector<uint8_t>{0, 0}));
}

}  // namespace
