/*
 * Feeds hand-made block matches to FitMotionModel, RansacMotionModel and IsInlier and checks the
 * motion they recover. A model predicts a block's displacement as its translation plus zoom times
 * the block centre's distance from (80, 45). Fitting works on a list of indices into the blocks;
 * the RANSAC search tries sampled models, collects the indices that agree with the best one and
 * refits over them. The tests also pin what the output arguments hold after a failure, and that
 * the fixed seed makes results repeatable.
 */
#include "detect/motion_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace speed;

namespace {

// Block centres of the change-score grid: 19 x 10 blocks of 8 pixels from (6, 6).
std::vector<BlockMatch> Grid(float tx, float ty, float zoom) {
  std::vector<BlockMatch> blocks;
  for (int32_t row = 0; row < 10; ++row) {
    for (int32_t col = 0; col < 19; ++col) {
      const float cx = float(6 + 8 * col), cy = float(6 + 8 * row);
      // The displacement follows the model exactly. With tx 1 and zoom 0.1, the block centred at x
      // = 6 moves by 1 + 0.1 * (6 - 80) = -6.4.
      blocks.push_back({cx, cy, tx + zoom * (cx - 80.0f), ty + zoom * (cy - 45.0f)});
    }
  }
  return blocks;
}

// Indices ascend, which also makes this list the expected inlier list when every block agrees,
// because inliers are compared in order.
std::vector<int32_t> AllOf(const std::vector<BlockMatch>& blocks) {
  std::vector<int32_t> all(blocks.size());
  std::iota(all.begin(), all.end(), 0);
  return all;
}

TEST(FitMotionModel, SolvesTranslationAndZoom) {
  const auto blocks = Grid(1.0f, 1.0f, 0.1f);
  MotionModel m;
  ASSERT_TRUE(FitMotionModel(blocks, AllOf(blocks), m));
  EXPECT_NEAR(m.tx, 1.0f, 1e-5);
  EXPECT_NEAR(m.ty, 1.0f, 1e-5);
  EXPECT_NEAR(m.zoom, 0.1f, 1e-6);
}

TEST(FitMotionModel, SingularSystemWritesNothing) {
  // All three centres coincide, so zoom and translation cannot be told apart and the system has no
  // unique solution. The model starts with recognisable values to show that a failed fit leaves
  // them alone.
  const std::vector<BlockMatch> same = {{40, 30, 2, 1}, {40, 30, 3, 1}, {40, 30, 2, 2}};
  MotionModel m{7, 7, 0.25f};
  EXPECT_FALSE(FitMotionModel(same, {0, 1, 2}, m));
  EXPECT_EQ(m.tx, 7);
  EXPECT_EQ(m.zoom, 0.25f);
  EXPECT_FALSE(FitMotionModel(same, {}, m));
  EXPECT_EQ(m.tx, 7);
}

TEST(FitMotionModel, LargeZoomIsWrittenButRejected) {
  // Centres 10 pixels left and right of x = 80 move by -5 and 5, which gives zoom 5 / 10 = 0.5 and
  // no translation. Unlike the singular case, the model is filled in even though the result is
  // false, so callers must check the return value.
  const std::vector<BlockMatch> blocks = {{70, 45, -5, 0}, {90, 45, 5, 0}};
  MotionModel m;
  EXPECT_FALSE(FitMotionModel(blocks, {0, 1}, m));
  EXPECT_EQ(m.zoom, 0.5f);
  EXPECT_EQ(m.tx, 0.0f);
}

TEST(RansacMotionModel, NeedsThreeCandidates) {
  const auto blocks = Grid(3, -2, 0);
  MotionModel m{9, 9, 0};
  // The list starts non-empty to show that it is cleared even when the search gives up early.
  std::vector<int32_t> inliers = {5};
  EXPECT_FALSE(RansacMotionModel(blocks, {0, 1}, m, inliers));
  EXPECT_TRUE(inliers.empty());
  EXPECT_EQ(m.tx, 9);  // no trial ran
}

TEST(RansacMotionModel, PureTranslationMakesEveryCandidateAnInlier) {
  const auto blocks = Grid(3, -2, 0);
  MotionModel m;
  std::vector<int32_t> inliers;
  ASSERT_TRUE(RansacMotionModel(blocks, AllOf(blocks), m, inliers));
  EXPECT_EQ(m.tx, 3.0f);
  EXPECT_EQ(m.ty, -2.0f);
  EXPECT_EQ(m.zoom, 0.0f);
  EXPECT_EQ(inliers, AllOf(blocks));
}

TEST(RansacMotionModel, RecoversZoomPastOutliers) {
  auto blocks = Grid(1, 1, 0.1f);
  std::vector<int32_t> expectedInliers;
  for (size_t k = 0; k < blocks.size(); ++k) {
    // Every fifth block is moved by a further (9, -4), nearly 10 pixels and so far beyond the 1.5
    // pixel inlier limit. The other four fifths must be recovered exactly, without pulling the
    // fit.
    if (k % 5 == 2) {
      blocks[k].dx += 9.0f;  // an independent layer
      blocks[k].dy -= 4.0f;
    } else {
      expectedInliers.push_back(int32_t(k));
    }
  }
  MotionModel m;
  std::vector<int32_t> inliers;
  ASSERT_TRUE(RansacMotionModel(blocks, AllOf(blocks), m, inliers));
  EXPECT_NEAR(m.tx, 1.0f, 1e-5);
  EXPECT_NEAR(m.ty, 1.0f, 1e-5);
  EXPECT_NEAR(m.zoom, 0.1f, 1e-6);
  EXPECT_EQ(inliers, expectedInliers);
}

TEST(RansacMotionModel, SameCentresFallBackToSingleSampleTranslations) {
  // The first three displacements lie within 0.5 of each other and the last is far away. No pair
  // of blocks can determine a zoom here, so a trial has to take the translation of a single block.
  const std::vector<BlockMatch> blocks = {{40, 30, 2, 1}, {40, 30, 2, 1}, {40, 30, 2.5f, 1}, {40, 30, -6, 3}};
  MotionModel m;
  std::vector<int32_t> inliers;
  ASSERT_TRUE(RansacMotionModel(blocks, {0, 1, 2, 3}, m, inliers));
  // The refit over the inliers is singular too, so the trial's translation stays.
  EXPECT_EQ(inliers, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(m.zoom, 0.0f);
  // Which value survives depends on the block the winning trial sampled; both reach the same three
  // inliers.
  EXPECT_TRUE(m.tx == 2.0f || m.tx == 2.5f);
  EXPECT_EQ(m.ty, 1.0f);
}

TEST(RansacMotionModel, FirstTrialOfTheBestCountWinsUnderTheFixedSeed) {
  // Two translations with equally many blocks; the group whose pair the seeded generator draws
  // first wins, the later equal count does not replace it.
  std::vector<BlockMatch> blocks;
  for (int32_t k = 0; k < 12; ++k) {
    const bool groupA = k % 2 == 0;
    blocks.push_back({float(10 + 12 * k), float(8 + 6 * (k % 5)), groupA ? 3.0f : -20.0f, groupA ? -2.0f : 15.0f});
  }
  const std::vector<int32_t> candidates = AllOf(blocks);
  // Repeats the seed, the step and the two draws per trial of the tested search, so the expected
  // winner is computed rather than hard-coded. Changing the generator there means changing it here
  // as well.
  uint32_t state = 12345u;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  bool expectA = false;
  for (int32_t trial = 0; trial < 64; ++trial) {
    const uint32_t first = (next() >> 8) % 12, second = (next() >> 8) % 12;
    // Even indices form one group and odd indices the other. Two distinct blocks of equal parity
    // give exactly their group's translation and its 6 inliers; the first such pair decides the
    // winner.
    if (first != second && first % 2 == second % 2) {
      expectA = first % 2 == 0;
      break;
    }
  }
  MotionModel m;
  std::vector<int32_t> inliers;
  ASSERT_TRUE(RansacMotionModel(blocks, candidates, m, inliers));
  EXPECT_EQ(m.tx, expectA ? 3.0f : -20.0f);
  EXPECT_EQ(inliers.size(), 6u);
  EXPECT_EQ(inliers[0], expectA ? 0 : 1);
}

TEST(RansacMotionModel, RepeatedCallsAgree) {
  auto blocks = Grid(-2, 0.5f, 0.03f);
  // Disturbs every third block by 0 to 6 pixels, so the inlier set is not trivial. Success itself
  // is not asserted, only that later calls repeat the first outcome exactly.
  for (size_t k = 0; k < blocks.size(); k += 3) blocks[k].dx += float(k % 7);
  const auto candidates = AllOf(blocks);
  MotionModel first, again;
  std::vector<int32_t> inliersFirst, inliersAgain;
  const bool ok = RansacMotionModel(blocks, candidates, first, inliersFirst);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(RansacMotionModel(blocks, candidates, again, inliersAgain), ok);
    EXPECT_EQ(again.tx, first.tx);
    EXPECT_EQ(again.ty, first.ty);
    EXPECT_EQ(again.zoom, first.zoom);
    EXPECT_EQ(inliersAgain, inliersFirst);
  }
}

TEST(IsInlier, AgreesWithTheSinglePrecisionHypotenuseAtTheLimit) {
  // Displacements whose distance to the prediction lies within a few units of the last
  // place of 1.5, in every direction, plus the non-finite ones.
  const MotionModel model{0.0f, 0.0f, 0.0f};
  int32_t inliers = 0, outliers = 0;
  for (int32_t angle = 0; angle < 360; angle += 3) {
    const float c = std::cos(float(angle) * 0.0174532925f), sn = std::sin(float(angle) * 0.0174532925f);
    for (int32_t step = -40; step <= 40; ++step) {
      // Neighbouring floats near 1.5 are about 1.2e-7 apart, so each step moves the radius by
      // roughly one representable value, 40 to either side of the limit.
      const float r = 1.5f + float(step) * 1.2e-7f;
      // A block centred at (80, 45) under a zero model has a predicted displacement of zero, so
      // its distance is simply the length of (dx, dy).
      const BlockMatch b{80.0f, 45.0f, r * c, r * sn};
      const bool expected = std::hypot(b.dx, b.dy) <= 1.5f;
      ASSERT_EQ(IsInlier(b, model), expected) << angle << " " << step;
      (expected ? inliers : outliers) += 1;
    }
  }
  // Guards against a vacuous loop: both answers must have occurred.
  EXPECT_GT(inliers, 0);
  EXPECT_GT(outliers, 0);
  const float inf = INFINITY, nan = NAN;
  EXPECT_FALSE(IsInlier({80.0f, 45.0f, inf, 0.0f}, model));
  EXPECT_FALSE(IsInlier({80.0f, 45.0f, nan, 0.0f}, model));
  EXPECT_FALSE(IsInlier({80.0f, 45.0f, 0.0f, -inf}, model));
}

}  // namespace
