// The samples of one output frame, planned from a detection result alone.
#include <gtest/gtest.h>

#include <vector>

#include "retime/retime_plan.h"

using namespace speed;

namespace {

// Drawings every four frames in two shots of twelve frames.
DrawingList TwoShots() {
  DrawingList d;
  d.drawings = {0, 4, 8, 12, 16, 20};
  d.shotIndex.assign(24, 0);
  for (size_t i = 12; i < 24; ++i) d.shotIndex[i] = 1;
  return d;
}

RetimeSettings Settings(double motionBlur, InbetweenMode mode = InbetweenMode::AiInterpolation) {
  RetimeSettings s;
  s.motionBlurPercent = motionBlur;
  s.inbetweens = double(mode);
  return s;
}

TEST(PlanFrameSamples, MotionBlurSamplesSpreadOverTheSpan) {
  const FrameSamples plan = PlanFrameSamples(TwoShots(), 2.0, 1.0, Settings(100));
  EXPECT_EQ(plan.sampleCount, 7);
  EXPECT_EQ(plan.centre, (FrameChoice{0, 4, 0.5f}));
  ASSERT_EQ(plan.choices.size(), 7u);
  for (int32_t i = 0; i < 7; ++i) {
    const double x = 2.0 + (i / 6.0 - 0.5);
    EXPECT_EQ(plan.choices[size_t(i)].drawingA, 0) << i;
    EXPECT_EQ(plan.choices[size_t(i)].drawingB, 4) << i;
    EXPECT_NEAR(plan.choices[size_t(i)].t, x / 4.0, 1e-6) << i;
  }

  struct Case {
    double percent, speed;
    size_t samples;
  };
  for (const Case& c : {Case{100, 10, 9}, Case{4, 1, 1}, Case{50, 1, 4}, Case{0, 1, 1}}) {
    EXPECT_EQ(PlanFrameSamples(TwoShots(), 6.0, c.speed, Settings(c.percent)).choices.size(), c.samples)
        << c.percent << "% at " << c.speed;
  }
}

TEST(PlanFrameSamples, SamplesInAnotherShotThanTheCentreAreDropped) {
  // Samples at 11.7 and 11.87 lie in the shot before the cut at 12.
  const FrameSamples after = PlanFrameSamples(TwoShots(), 12.2, 1.0, Settings(100));
  EXPECT_EQ(after.sampleCount, 7);
  ASSERT_EQ(after.choices.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    const double x = 12.2 + ((k + 2) / 6.0 - 0.5);
    EXPECT_EQ(after.choices[k].drawingA, 12) << k;
    EXPECT_EQ(after.choices[k].drawingB, 16) << k;
    EXPECT_NEAR(after.choices[k].t, (x - 12.0) / 4.0, 1e-6) << k;
  }
  // And from the other side: the centre in the tail of shot 0 keeps only its own shot.
  const FrameSamples before = PlanFrameSamples(TwoShots(), 11.8, 1.0, Settings(100));
  ASSERT_EQ(before.choices.size(), 5u);
  for (const FrameChoice& c : before.choices) EXPECT_EQ(c, (FrameChoice{11, 11, 0.0f}));
}

TEST(PlanFrameSamples, HoldShowsTheDrawingsWithoutPhase) {
  for (double position : {2.0, 5.3, 12.2, 14.0}) {
    const FrameSamples plan =
        PlanFrameSamples(TwoShots(), position, 1.0, Settings(100, InbetweenMode::HoldDrawing));
    ASSERT_FALSE(plan.choices.empty()) << position;
    for (const FrameChoice& c : plan.choices) {
      EXPECT_EQ(c.t, 0.0f) << position;
      EXPECT_EQ(c.drawingB, c.drawingA) << position;
    }
  }
  EXPECT_EQ(PlanFrameSamples(TwoShots(), 5.3, 1.0, Settings(0, InbetweenMode::HoldDrawing)).choices,
            (std::vector<FrameChoice>{{4, 4, 0.0f}}));
}

}  // namespace

namespace {

// Drawings move into the camera of the source frame under each sample; a still stretch of
// the path, or no path, leaves no moves at all, so such plans draw as before.
TEST(PlanFrameSamples, CameraMovesBringDrawingsIntoTheFrameAtTheSample) {
  std::vector<CameraOffset> path(24);
  for (int32_t i = 0; i < 12; ++i) path[size_t(i)] = {4.0 * i, -1.0 * i};  // a pan in shot 0

  const FrameSamples blend = PlanFrameSamples(TwoShots(), 2.0, 1.0, Settings(0, InbetweenMode::FrameBlend), &path);
  ASSERT_EQ(blend.moves.size(), 1u);
  EXPECT_EQ(blend.moves[0], (CameraMove{2, {8, -2}, {-8, 2}}));

  const FrameSamples hold = PlanFrameSamples(TwoShots(), 3.5, 1.0, Settings(0, InbetweenMode::HoldDrawing), &path);
  ASSERT_EQ(hold.moves.size(), 1u);
  EXPECT_EQ(hold.moves[0], (CameraMove{3, {12, -3}, {12, -3}}));

  // With motion blur every sample takes the frame at its own position.
  const FrameSamples blurred = PlanFrameSamples(TwoShots(), 2.0, 1.0, Settings(100, InbetweenMode::FrameBlend), &path);
  ASSERT_EQ(blurred.moves.size(), blurred.choices.size());
  EXPECT_EQ(blurred.moves.front().frame, 1);
  EXPECT_EQ(blurred.moves.back().frame, 2);

  EXPECT_TRUE(PlanFrameSamples(TwoShots(), 14.0, 1.0, Settings(0, InbetweenMode::FrameBlend), &path).moves.empty());
  EXPECT_TRUE(PlanFrameSamples(TwoShots(), 2.0, 1.0, Settings(0, InbetweenMode::FrameBlend)).moves.empty());
}

}  // namespace
