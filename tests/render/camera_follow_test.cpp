// Blends and holds that follow the camera: drawings moved into the camera of the frame being
// rendered, so that a shake over held drawings leaves the background as sharp as the source.
#include <gtest/gtest.h>

#include "support/drawn_footage.h"
#include "support/effect_host.h"

namespace {

using testing_support::EffectHostTest;

// The camera's shake: picture content moves by this much in frame i.
constexpr int32_t kShakeX[6] = {0, 3, -2, 1, 4, -3};
constexpr int32_t kShakeY[6] = {0, -2, 1, 3, -1, 2};

// 24 frames, a new drawing every six (the square moves on by 30 pixels), seen through a
// shaking camera: the background and the square both move with it.
std::shared_ptr<velmo::MemoryFootage> ShakeFootage() {
  return testing_support::MakeFootage(
      24, testing_support::kDrawnWidth, testing_support::kDrawnHeight, {24, 1},
      [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
        testing_support::DrawnPixel(1u, 40 + 30 * (i / 6), x - kShakeX[i % 6], y - kShakeY[i % 6], p);
      });
}

class CameraFollowTest : public EffectHostTest {
 protected:
  void SetUp() override {
    EffectHostTest::SetUp();
    Set(RemoveDeadFrames, double(RemovalMode::Smart));
    Set(MotionBlur, 0);
  }

  // Share of the pixels in rows well above the square (rows 8 to 49, away from the frame's
  // edges) where output frame i equals source frame i.
  double BackgroundMatch(int32_t i) {
    auto frame = Render(TimeAt(i));
    std::string error;
    auto source = host.project().Render(1, (i + 0.25) / 24.0, AEGP_WorldType_8, 1, error);
    EXPECT_NE(source, nullptr) << error;
    if (!frame->output || !source) return 0.0;
    int32_t same = 0, all = 0;
    for (int32_t y = 8; y < 50; ++y) {
      for (int32_t x = 8; x < testing_support::kDrawnWidth - 8; ++x) {
        const auto& a = testing_support::PixelAt<PF_Pixel8>(*frame->output, x, y);
        const auto& b = testing_support::PixelAt<PF_Pixel8>(*source, x, y);
        same += a.red == b.red && a.green == b.green && a.blue == b.blue ? 1 : 0;
        ++all;
      }
    }
    return double(same) / double(all);
  }
};

// The AI choice blends here (this test has no network), and its blends follow too.
TEST_F(CameraFollowTest, AShakeOverHeldDrawingsLeavesTheBackgroundAsTheSource) {
  UseFootage(ShakeFootage());
  for (InbetweenMode mode :
       {InbetweenMode::FrameBlend, InbetweenMode::HoldDrawing, InbetweenMode::AiInterpolation}) {
    SCOPED_TRACE(int(mode));
    Set(InBetweens, double(mode));
    for (int32_t i : {2, 4, 9, 17}) {
      Set(FollowCamera, 1);
      EXPECT_EQ(BackgroundMatch(i), 1.0) << "frame " << i;
      Set(FollowCamera, 0);
      EXPECT_LT(BackgroundMatch(i), 0.5) << "frame " << i;  // today's doubled or frozen background
    }
  }
  EXPECT_EQ(LogStartingWith("source 1: 4 of 24 frames are drawings"),
            std::vector<std::string>{"source 1: 4 of 24 frames are drawings (smart): 0 6 12 18"});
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
