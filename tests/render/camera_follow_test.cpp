// Blends and holds that follow the camera: drawings moved into the camera of the frame being
// rendered, so that a shake over held drawings leaves the background as sharp as the source.
#include <gtest/gtest.h>

#include <cmath>

#include "camera_footage.h"

namespace {

using testing_support::CameraFollowTest;
using testing_support::ShakeFootage;
using testing_support::SlideFootage;

// The AI choice makes optical flow here (this test has no network), and it follows too: made
// of drawings that already agree on the background, the flow leaves it as it is but for the
// rounding of its mix and a few pixels next to the moving square, where its smoothing carries
// a sub-pixel motion (within a few levels; a doubled background is off by tens).
TEST_F(CameraFollowTest, AShakeOverHeldDrawingsLeavesTheBackgroundAsTheSource) {
  UseFootage(ShakeFootage());
  struct Case {
    InbetweenMode mode;
    int32_t tolerance;
    double leastMatch;
  };
  for (const Case c : {Case{InbetweenMode::FrameBlend, 0, 1.0}, Case{InbetweenMode::HoldDrawing, 0, 1.0},
                       Case{InbetweenMode::AiInterpolation, 1, 0.999},
                       Case{InbetweenMode::OpticalFlow, 1, 0.999}}) {
    SCOPED_TRACE(int(c.mode));
    Set(InBetweens, double(c.mode));
    for (int32_t i : {2, 4, 9, 17}) {
      Set(FollowCamera, 1);
      EXPECT_GE(BackgroundMatch(i, c.tolerance), c.leastMatch) << "frame " << i;
      Set(FollowCamera, 0);
      EXPECT_LT(BackgroundMatch(i, c.tolerance), 0.5) << "frame " << i;  // a doubled or frozen background
    }
  }
  EXPECT_EQ(LogStartingWith("source 1: 4 of 24 frames are drawings"),
            std::vector<std::string>{"source 1: 4 of 24 frames are drawings (smart): 0 6 12 18"});
}

// Following the background would drag the held character along: the shot is drawn as
// without following, and a held character stays exactly as in its source frame.
TEST_F(CameraFollowTest, ABackgroundSlidingUnderAHeldCharacterIsNotFollowed) {
  UseFootage(SlideFootage());
  for (InbetweenMode mode : {InbetweenMode::FrameBlend, InbetweenMode::HoldDrawing}) {
    SCOPED_TRACE(int(mode));
    Set(InBetweens, double(mode));
    for (int32_t i : {3, 7, 11, 16, 22}) {
      Set(FollowCamera, 1);
      EXPECT_TRUE(Plan(TimeAt(i)).moves.empty()) << "frame " << i;
      auto on = Render(TimeAt(i));
      if (mode == InbetweenMode::HoldDrawing) {
        EXPECT_TRUE(CharacterAsSource(i)) << "frame " << i;
      }
      Set(FollowCamera, 0);
      auto off = Render(TimeAt(i));
      ASSERT_NE(on->output, nullptr);
      ASSERT_NE(off->output, nullptr);
      EXPECT_TRUE(testing_support::SamePixels(*on->output, *off->output)) << "frame " << i;
    }
  }
  EXPECT_EQ(LogStartingWith("source 1: 3 of 24 frames are drawings"),
            std::vector<std::string>{"source 1: 3 of 24 frames are drawings (smart): 0 8 16"});
}

TEST_F(CameraFollowTest, AStillCameraDrawsExactlyAsWithoutFollowing) {
  UseFootage(testing_support::TwoShotFootage(3));
  for (InbetweenMode mode :
       {InbetweenMode::FrameBlend, InbetweenMode::HoldDrawing, InbetweenMode::AiInterpolation}) {
    Set(InBetweens, double(mode));
    for (double position : {1.0, 4.5, 13.25, 22.0}) {
      Set(FollowCamera, 1);
      auto on = Render(TimeAt(position));
      EXPECT_TRUE(Plan(TimeAt(position)).moves.empty());
      Set(FollowCamera, 0);
      auto off = Render(TimeAt(position));
      ASSERT_NE(on->output, nullptr);
      ASSERT_NE(off->output, nullptr);
      EXPECT_TRUE(testing_support::SamePixels(*on->output, *off->output)) << position;
    }
  }
}

}  // namespace
