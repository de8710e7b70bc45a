#include "detect/change_score.h"

#include <gtest/gtest.h>

#include <climits>

#include "analysis/synthetic_thumbs.h"
#include "detect/reference_change_score.h"

using namespace speed;

namespace {

// A HalfMap from a function of the position.
template <class F>
HalfMap Half(F f) {
  HalfMap h(kHalfSize);
  for (int32_t y = 0; y < kHalfHeight; ++y)
    for (int32_t x = 0; x < kHalfWidth; ++x) h[size_t(y) * kHalfWidth + size_t(x)] = float(f(x, y));
  return h;
}

// Texture moved by (dx, dy) HalfMap pixels; newly exposed parts are more of the same texture.
HalfMap TexturedHalf(int32_t dx = 0, int32_t dy = 0, uint32_t seed = 1) {
  return Half([=](int32_t x, int32_t y) { return synth::Texture(x - dx, y - dy, seed); });
}

// Centre weight of a grid block and the sum over the whole grid.
double Weight(int32_t col, int32_t row) {
  const double cx = 6 + 8 * col, cy = 6 + 8 * row;
  const double r = std::max(std::abs(cx - 80) / 80, std::abs(cy - 45) / 45);
  return 1 - 0.8 * r * r;
}
double TotalWeight() {
  double total = 0;
  for (int32_t row = 0; row < 10; ++row)
    for (int32_t col = 0; col < 19; ++col) total += Weight(col, row);
  return total;
}

TEST(MakeHalfMap, AveragesTwoByTwoCells) {
  GrayThumbnail g = synth::Flat(10);
  synth::At(g, 0, 0) = 1;
  synth::At(g, 1, 0) = 2;
  synth::At(g, 0, 1) = 3;
  synth::At(g, 1, 1) = 5;
  synth::At(g, 319, 179) = 255;
  const HalfMap h = MakeHalfMap(g);
  ASSERT_EQ(h.size(), kHalfSize);
  EXPECT_EQ(h[0], 2.75f);
  EXPECT_EQ(h[1], 10.0f);
  EXPECT_EQ(h[kHalfSize - 1], (30.0f + 255.0f) * 0.25f);
}

TEST(ChangeScore, HeldPicturesScoreZero) {
  const HalfMap a = TexturedHalf();
  EXPECT_EQ(ChangeScore(a, a, 0, 0), 0.0);
  // Brightness and contrast are matched: B = 2A + 10 without clipping.
  const HalfMap dim = Half([](int32_t x, int32_t y) { return synth::Texture(x, y) / 2; });
  const HalfMap bright = Half([&](int32_t x, int32_t y) { return 2 * dim[size_t(y) * 160 + size_t(x)] + 10; });
  EXPECT_EQ(ChangeScore(dim, bright, 0, 0), 0.0);
  // Flat pictures of different brightness.
  EXPECT_EQ(ChangeScore(Half([](int, int) { return 40; }), Half([](int, int) { return 200; }), 0, 0), 0.0);
}

TEST(ChangeScore, CameraMovesScoreNearZero) {
  const HalfMap a = TexturedHalf();
  const std::pair<int32_t, int32_t> moves[] = {{3, -2}, {-5, 4}, {0, 6}};
  for (auto [dx, dy] : moves) {
    EXPECT_LT(ChangeScore(a, TexturedHalf(dx, dy), dx, dy), 0.05) << dx << "," << dy;
    // The camera model is found from the blocks even when the expected shift is wrong.
    EXPECT_LT(ChangeScore(a, TexturedHalf(dx, dy), 0, 0), 0.05) << dx << "," << dy;
  }
}

TEST(ChangeScore, NewPictureScoresHigh) {
  EXPECT_GT(ChangeScore(TexturedHalf(0, 0, 1), TexturedHalf(0, 0, 2), 0, 0), 0.3);
}

TEST(ChangeScore, CornerChangeWeighsLessThanCentreChange) {
  // Low-contrast texture; one block of B raised by 100: its inner 6 x 6 pixels find no match,
  // more than half the block, so it counts fully with its centre weight.
  const auto lowContrast = [](int32_t x, int32_t y) { return 90 + synth::Texture(x, y) / 10; };
  const HalfMap a = Half(lowContrast);
  const auto withChangedBlock = [&](int32_t col, int32_t row) {
    const int32_t x0 = 2 + 8 * col, y0 = 2 + 8 * row;
    return Half([=](int32_t x, int32_t y) {
      const bool inside = x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8;
      return lowContrast(x, y) + (inside ? 100 : 0);
    });
  };
  const double corner = ChangeScore(a, withChangedBlock(0, 0), 0, 0);
  const double centre = ChangeScore(a, withChangedBlock(9, 5), 0, 0);
  EXPECT_NEAR(Weight(0, 0), 0.3155, 1e-4);
  EXPECT_NEAR(corner, Weight(0, 0) / TotalWeight(), 1e-12);
  EXPECT_NEAR(centre, Weight(9, 5) / TotalWeight(), 1e-12);
  EXPECT_LT(corner, centre);
}

TEST(ChangeScore, AnyExpectedShiftGivesAScoreInRange) {
  const HalfMap a = TexturedHalf(), b = TexturedHalf(2, 1, 3);
  for (auto [x, y] : {std::pair{INT_MAX, INT_MIN}, std::pair{160, 0}, std::pair{-53, 30}, std::pair{0, -90}}) {
    const double v = ChangeScore(a, b, x, y);
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

TEST(ChangeScore, MatchesTheLiteralTranscription) {
  struct Case {
    HalfMap a, b;
    int32_t ex, ey;
  };
  const HalfMap base = TexturedHalf();
  // A sliding layer over a still background: two motions.
  const HalfMap layered = Half([](int32_t x, int32_t y) {
    return x > 50 && x < 120 && y > 20 && y < 75 ? synth::Texture(x - 4, y + 2, 9) : synth::Texture(x, y);
  });
  const HalfMap layerStill = Half([](int32_t x, int32_t y) {
    return x > 50 && x < 120 && y > 20 && y < 75 ? synth::Texture(x, y, 9) : synth::Texture(x, y);
  });
  const Case cases[] = {
      {base, TexturedHalf(3, -2), 1, -1},
      {base, TexturedHalf(0, 0, 5), 0, 0},
      {layerStill, layered, 0, 0},
      {base, Half([](int32_t x, int32_t y) { return 255 - synth::Texture(x, y); }), 2, 2},
      {base, TexturedHalf(-6, 5), -53, 30},
      {base, TexturedHalf(1, 1), 150, -80},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ChangeScore(c.a, c.b, c.ex, c.ey), reference::ChangeScore(c.a, c.b, c.ex, c.ey))
        << c.ex << "," << c.ey;
  }
}

}  // namespace
