/*
 * Checks the arithmetic that turns a fractional source position into two drawings and a phase, and
 * the arithmetic that spreads motion blur samples around a position. Tables of inputs go straight
 * to the functions, with small drawing lists written by hand and no host or footage. The blur span
 * is computed first, and the sample count follows from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "retime/drawing_pair.h"

using namespace speed;

namespace {

// Drawings 0, 4, 6 of an 8-frame shot.
DrawingList OneShot() { return {{0, 4, 6}, std::vector<int32_t>(8, 0)}; }

// Drawings 0 and 10 in shot 0 (frames 0 to 13), drawing 14 opening shot 1 (frames 14 to 19).
DrawingList TwoShots() {
  DrawingList list{{0, 10, 14}, std::vector<int32_t>(20, 0)};
  // The step from 0 to 1 between frames 13 and 14 is the cut that no pair may cross.
  for (size_t f = 14; f < 20; ++f) list.shotIndex[f] = 1;
  return list;
}

struct PairCase {
  const char* name;
  DrawingList list;
  double position;
  FrameChoice expected;
};

TEST(ChooseDrawingPair, PlacesThePositionBetweenTheDrawingsAroundIt) {
  // The phase is (position - A) / (B - A): 3.0 between 0 and 4 gives 0.75. A choice naming one
  // frame twice, with phase 0, shows that frame unmixed.
  const PairCase cases[] = {
      {"between two drawings", OneShot(), 2.0, {0, 4, 0.5f}},
      {"phase grows by a quarter per held frame", OneShot(), 3.0, {0, 4, 0.75f}},
      {"a two-frame hold", OneShot(), 5.0, {4, 6, 0.5f}},
      {"on a drawing", OneShot(), 4.0, {4, 4, 0.0f}},
      {"a hair after a drawing", OneShot(), 4.00000001, {4, 4, 0.0f}},
      {"a hair before a drawing", OneShot(), 3.9999995, {4, 4, 0.0f}},
      {"before the source", OneShot(), -3.5, {0, 0, 0.0f}},
      {"just before the source", OneShot(), -0.0000001, {0, 0, 0.0f}},
      {"on the last drawing", OneShot(), 6.0, {6, 6, 0.0f}},
      {"after the last drawing: the source frame there", OneShot(), 7.0, {7, 7, 0.0f}},
      {"between frames after the last drawing", OneShot(), 6.75, {6, 6, 0.0f}},
      {"past the end: the last frame", OneShot(), 12.5, {7, 7, 0.0f}},
      {"far past the end", OneShot(), 1e12, {7, 7, 0.0f}},
      // 10 and 14 are never paired across the cut: frame 12 is shown as the source has it.
      {"held tail before a cut", TwoShots(), 12.0, {12, 12, 0.0f}},
      {"last drawing of a shot", TwoShots(), 10.5, {10, 10, 0.0f}},
      {"first shot pair", TwoShots(), 5.0, {0, 10, 0.5f}},
      {"after the drawing opening the last shot", TwoShots(), 15.0, {15, 15, 0.0f}},
      {"no drawings", DrawingList{}, 3.0, {0, 0, 0.0f}},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(ChooseDrawingPair(c.list, c.position), c.expected) << c.name;
  }
}

TEST(ChooseDrawingPair, PhasesBelowATenThousandthShowDrawingA) {
  // A gap of 1000 frames makes 0.1 of a frame a phase of 0.0001, so the two positions fall on
  // either side of the limit.
  const DrawingList list{{0, 1000}, std::vector<int32_t>(1001, 0)};
  EXPECT_EQ(ChooseDrawingPair(list, 0.09), (FrameChoice{0, 0, 0.0f}));  // t = 0.00009
  EXPECT_EQ(ChooseDrawingPair(list, 0.11), (FrameChoice{0, 1000, float(0.11 / 1000.0)}));
}

TEST(MotionBlur, SpanAndSampleCountFollowThePercentageAndTheSpeed) {
  struct Case {
    double percent, speed, span;
    int32_t samples;
  };
  // The span is percent / 100 * speed, at most 4; the count is ceil(6 * span) + 1, at most 9. Span
  // 1 gives 7, while span 4 would give 25 and is cut to 9.
  const Case cases[] = {
      {100, 1, 1.0, 7}, {100, 10, 4.0, 9}, {4, 1, 0.04, 1}, {0, 1, 0.0, 1},
      {5, 1, 0.05, 3},  // ceil(0.3) + 1 = 2, raised to 3
      {50, 1, 0.5, 4},  {100, 0.5, 0.5, 4}, {100, 4, 4.0, 9},
  };
  for (const Case& c : cases) {
    const double span = BlurSpan(c.percent, c.speed);
    EXPECT_DOUBLE_EQ(span, c.span) << c.percent << "% at " << c.speed;
    EXPECT_EQ(BlurSampleCount(span), c.samples) << c.percent << "% at " << c.speed;
  }
}

TEST(MotionBlur, SamplesSpreadEvenlyOverTheSpanCentredOnThePosition) {
  const double offsets[] = {-1.0 / 2, -1.0 / 3, -1.0 / 6, 0, 1.0 / 6, 1.0 / 3, 1.0 / 2};
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(BlurSamplePosition(i, 7, 1.0, 10.0), 10.0 + offsets[i], 1e-12) << i;
  }
  // Nine samples over a span of 4 lie 0.5 apart, both ends included.
  EXPECT_DOUBLE_EQ(BlurSamplePosition(0, 9, 4.0, 10.0), 8.0);
  EXPECT_DOUBLE_EQ(BlurSamplePosition(8, 9, 4.0, 10.0), 12.0);
  // Near the start of the source the early samples are raised to 0.
  EXPECT_EQ(BlurSamplePosition(0, 9, 4.0, 1.0), 0.0);
  // Sample 2 reaches 0 by itself: 1 - 2 + 2 * 0.5.
  EXPECT_EQ(BlurSamplePosition(2, 9, 4.0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(BlurSamplePosition(4, 9, 4.0, 1.0), 1.0);
  // A single sample is the position itself.
  EXPECT_EQ(BlurSamplePosition(0, 1, 0.04, 3.25), 3.25);
}

}  // namespace
