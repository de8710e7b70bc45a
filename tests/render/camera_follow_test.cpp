// Blends and holds that follow the camera: drawings moved into the camera of the frame being
// rendered, so that a shake over held drawings leaves the background as sharp as the source.
#include <gtest/gtest.h>

#include <cmath>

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

// 24 frames of a background sliding 4 pixels a frame under a patterned character fixed to the
// screen; the character is drawn anew at frame 12.
constexpr int32_t kCharX0 = 110, kCharX1 = 210, kCharY0 = 40, kCharY1 = 130;

// A smooth background, which the camera path can follow at the thumbnails' resolution.
uint16_t Landscape(int32_t x, int32_t y) {
  return uint16_t(32000 + 12000 * std::sin(x * 0.13 + std::cos(y * 0.05)) + 9000 * std::cos(y * 0.11 - x * 0.031));
}

std::shared_ptr<velmo::MemoryFootage> SlideFootage() {
  return testing_support::MakeFootage(
      24, testing_support::kDrawnWidth, testing_support::kDrawnHeight, {24, 1},
      [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
        const bool character = x >= kCharX0 && x < kCharX1 && y >= kCharY0 && y < kCharY1;
        const uint16_t v = character ? uint16_t((i < 12 ? 45000 : 15000) + 9000 * std::sin(x * 0.21) * std::sin(y * 0.17))
                                     : Landscape(x - 4 * i, y);
        p[0] = v;
        p[1] = uint16_t(v / 2 + 4000);
        p[2] = uint16_t(65535 - v / 2);
        p[3] = 65535;
      });
}

class CameraFollowTest : public EffectHostTest {
 protected:
  void SetUp() override {
    EffectHostTest::SetUp();
    Set(RemoveDeadFrames, double(RemovalMode::Smart));
    Set(MotionBlur, 0);
  }

  // Whether output frame i shows the character exactly as source frame i does.
  bool CharacterAsSource(int32_t i) {
    auto frame = Render(TimeAt(i));
    std::string error;
    auto source = host.project().Render(1, (i + 0.25) / 24.0, AEGP_WorldType_8, 1, error);
    EXPECT_NE(source, nullptr) << error;
    if (!frame->output || !source) return false;
    for (int32_t y = kCharY0; y < kCharY1; ++y) {
      for (int32_t x = kCharX0; x < kCharX1; ++x) {
        const auto& a = testing_support::PixelAt<PF_Pixel8>(*frame->output, x, y);
        const auto& b = testing_support::PixelAt<PF_Pixel8>(*source, x, y);
        if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
      }
    }
    return true;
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
  EXPECT_EQ(LogStartingWith("source 1: 2 of 24 frames are drawings"),
            std::vector<std::string>{"source 1: 2 of 24 frames are drawings (smart): 0 12"});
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
