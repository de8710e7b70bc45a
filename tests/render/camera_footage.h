// Footage seen through a moving camera, and the checks of what the effect draws of it, for
// the tests of in-betweens that follow the camera.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/drawn_footage.h"
#include "support/effect_host.h"

namespace testing_support {

// The camera's shake: picture content moves by this much in frame i.
constexpr int32_t kShakeX[6] = {0, 3, -2, 1, 4, -3};
constexpr int32_t kShakeY[6] = {0, -2, 1, 3, -1, 2};

// 24 frames, a new drawing every six (the square moves on by 30 pixels), seen through a
// shaking camera: the background and the square both move with it.
inline std::shared_ptr<velmo::MemoryFootage> ShakeFootage() {
  return MakeFootage(
      24, kDrawnWidth, kDrawnHeight, {24, 1},
      [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
        DrawnPixel(1u, 40 + 30 * (i / 6), x - kShakeX[i % 6], y - kShakeY[i % 6], p);
      });
}

// 24 frames of a background sliding 4 pixels a frame under a patterned character fixed to the
// screen; the character is drawn anew at frames 8 and 16 (its pattern moves on), all in one
// shot.
constexpr int32_t kCharX0 = 110, kCharX1 = 210, kCharY0 = 40, kCharY1 = 130;

// A smooth background, which the camera path can follow at the thumbnails' resolution.
inline uint16_t Landscape(int32_t x, int32_t y) {
  return uint16_t(32000 + 12000 * std::sin(x * 0.13 + std::cos(y * 0.05)) + 9000 * std::cos(y * 0.11 - x * 0.031));
}

inline std::shared_ptr<velmo::MemoryFootage> SlideFootage() {
  return MakeFootage(
      24, kDrawnWidth, kDrawnHeight, {24, 1},
      [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
        const bool character = x >= kCharX0 && x < kCharX1 && y >= kCharY0 && y < kCharY1;
        const uint16_t v = character ? uint16_t(30000 + 15000 * std::sin(x * (0.21 + 0.08 * (i / 8))) * std::sin(y * 0.17))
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
        const auto& a = PixelAt<PF_Pixel8>(*frame->output, x, y);
        const auto& b = PixelAt<PF_Pixel8>(*source, x, y);
        if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
      }
    }
    return true;
  }

  // Share of the pixels in rows well above the square (rows 8 to 49, away from the frame's
  // edges) where output frame i equals source frame i, within `tolerance` levels.
  double BackgroundMatch(int32_t i, int32_t tolerance = 0) {
    auto frame = Render(TimeAt(i));
    std::string error;
    auto source = host.project().Render(1, (i + 0.25) / 24.0, AEGP_WorldType_8, 1, error);
    EXPECT_NE(source, nullptr) << error;
    if (!frame->output || !source) return 0.0;
    int32_t same = 0, all = 0;
    for (int32_t y = 8; y < 50; ++y) {
      for (int32_t x = 8; x < kDrawnWidth - 8; ++x) {
        const auto& a = PixelAt<PF_Pixel8>(*frame->output, x, y);
        const auto& b = PixelAt<PF_Pixel8>(*source, x, y);
        auto within = [tolerance](int32_t u, int32_t v) { return std::abs(u - v) <= tolerance; };
        same += within(a.red, b.red) && within(a.green, b.green) && within(a.blue, b.blue) ? 1 : 0;
        ++all;
      }
    }
    return double(same) / double(all);
  }
};

}  // namespace testing_support
