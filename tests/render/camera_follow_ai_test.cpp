// AI in-betweens that follow the camera, made by the real engine with the generated blend
// model (out = img0 + (img1 - img0) x timestep): the network is given the drawings moved
// into the camera of the frame being rendered, so a shake over held drawings leaves the
// background as the source has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_footage.h"

namespace {

using testing_support::CameraFollowTest;

TEST_F(CameraFollowTest, AiInBetweensAreMadeOfTheDrawingsInTheFramesCamera) {
  UseFootage(testing_support::ShakeFootage());
  Set(InBetweens, double(InbetweenMode::AiInterpolation));
  for (int32_t i : {2, 4, 9, 17}) {
    Set(FollowCamera, 1);
    // The network works gamma-encoded in float: a level either way is its rounding.
    EXPECT_GT(BackgroundMatch(i, 1), 0.999) << "frame " << i;
    Set(FollowCamera, 0);
    EXPECT_LT(BackgroundMatch(i, 1), 0.5) << "frame " << i;
  }
  EXPECT_FALSE(LogStartingWith("AI in-between 0 -> 6 at ").empty());
  // Made once per frame's camera, and kept apart from those of the drawings as they are.
  int32_t inCamera = 0, asTheyAre = 0;
  for (const std::string& key : state.inbetweenCache.Keys()) {
    ++(key.find("/in camera of ") != std::string::npos ? inCamera : asTheyAre);
  }
  EXPECT_EQ(inCamera, 4);
  EXPECT_EQ(asTheyAre, 4);
}

}  // namespace
