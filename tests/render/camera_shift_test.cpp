// Drawings moved into the camera of the frame being rendered, on small frames.
#include "render/camera_shift.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace speed;

namespace {

constexpr int32_t kW = 64, kH = 40;

// A smooth texture whose content moved by (dx, dy): value at (x, y) is the texture at
// (x - dx, y - dy).
template <class Depth>
PixelList<Depth> Picture(double dx, double dy) {
  PixelList<Depth> p(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const double u = x - dx, v = y - dy;
      const double t = 0.5 + 0.25 * std::sin(u * 0.7) * std::cos(v * 0.45) + 0.2 * std::sin((u + 2 * v) * 0.23);
      auto& px = p[size_t(y) * kW + size_t(x)];
      px.alpha = decltype(px.alpha)(Depth::kMax);
      px.red = decltype(px.red)(t * Depth::kMax);
      px.green = decltype(px.green)(t * Depth::kMax);
      px.blue = decltype(px.blue)((1 - t) * Depth::kMax);
    }
  }
  return p;
}

TEST(CameraShift, AlignsWholeMovesExactlyAndFillsTheUncoveredEdgeFromTheFrame) {
  const auto drawing = Picture<Depth8>(0, 0);
  const auto frame = Picture<Depth8>(3, -2);
  // A poor guess is corrected within the radius.
  const CameraOffset move = AlignedMove(PixelsOf<Depth8>(drawing, kW), PixelsOf<Depth8>(frame, kW), kW, kH, {2, -1}, 2);
  EXPECT_EQ(move, (CameraOffset{3, -2}));
  PixelList<Depth8> moved;
  MoveIntoCamera(PixelsOf<Depth8>(drawing, kW), PixelsOf<Depth8>(frame, kW), kW, kH, move, moved);
  for (size_t i = 0; i < moved.size(); ++i) {
    ASSERT_EQ(moved[i].green, frame[i].green) << i;
    ASSERT_EQ(moved[i].blue, frame[i].blue) << i;
  }
}

TEST(CameraShift, FollowsHalfPixelMovesAndKeepsTheFrameWhereNothingMoved) {
  const auto drawing = Picture<Depth32>(0, 0);
  const auto frame = Picture<Depth32>(4.5, 0);
  const CameraOffset move =
      AlignedMove(PixelsOf<Depth32>(drawing, kW), PixelsOf<Depth32>(frame, kW), kW, kH, {4, 0}, 2);
  EXPECT_NEAR(move.x, 4.5, 0.2);
  EXPECT_NEAR(move.y, 0.0, 0.2);
  PixelList<Depth32> moved;
  MoveIntoCamera(PixelsOf<Depth32>(drawing, kW), PixelsOf<Depth32>(frame, kW), kW, kH, {4.5, 0}, moved);
  double error = 0;
  for (size_t i = 0; i < moved.size(); ++i) error += std::abs(moved[i].green - frame[i].green);
  EXPECT_LT(error / double(moved.size()), 0.01);
  // Columns 0..4 have nothing of the drawing to show: they are the frame's own.
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(moved[size_t(y) * kW + size_t(x)].red, frame[size_t(y) * kW + size_t(x)].red);
  }

  // A picture that did not move with the camera (a still frame where the guess says pan)
  // is left where it is.
  EXPECT_EQ(AlignedMove(PixelsOf<Depth32>(drawing, kW), PixelsOf<Depth32>(drawing, kW), kW, kH, {6, 0}, 2),
            CameraOffset{});
}


// Whole levels are mixed in fixed point: a quarter-pixel move at 8 and 16 bits gives the
// bilinear mix of the drawing's pixels, rounded.
template <class Depth>
void ExpectBilinearMix() {
  const auto drawing = Picture<Depth>(0, 0);
  PixelList<Depth> moved;
  MoveIntoCamera(PixelsOf<Depth>(drawing, kW), PixelsOf<Depth>(drawing, kW), kW, kH, {0.25, 0.75}, moved);
  for (int32_t y = 1; y < kH; ++y) {
    for (int32_t x = 1; x < kW; ++x) {
      auto at = [&](int32_t u, int32_t v) { return double(drawing[size_t(v) * kW + size_t(u)].red); };
      // (x, y) shows the drawing at (x - 0.25, y - 0.75).
      const double expected = 0.75 * (0.75 * at(x, y - 1) + 0.25 * at(x - 1, y - 1)) +
                              0.25 * (0.75 * at(x, y) + 0.25 * at(x - 1, y));
      ASSERT_NEAR(double(moved[size_t(y) * kW + size_t(x)].red), expected, 0.51) << x << "," << y;
    }
  }
}

TEST(CameraShift, WholeLevelsMixAsTheBilinearFormula) {
  ExpectBilinearMix<Depth8>();
  ExpectBilinearMix<Depth16>();
}

}  // namespace
