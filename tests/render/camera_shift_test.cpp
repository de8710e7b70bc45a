// Drawings moved into the camera of the frame being rendered, on small frames.
#include "render/camera_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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

namespace {

// Frames of kW x kH pixels kRow apart, so that a row's stride is not taken for its width.
constexpr size_t kRow = kW + 3;

// The texture moved by (dx, dy) with, in screen place, a flat square that does not move with
// the camera, and alpha that varies when `translucent` (else opaque).
template <class Depth>
PixelList<Depth> Scene(double dx, double dy, bool translucent) {
  const PixelList<Depth> texture = Picture<Depth>(dx, dy);
  PixelList<Depth> p(kRow * kH);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      auto& px = p[size_t(y) * kRow + size_t(x)];
      px = texture[size_t(y) * kW + size_t(x)];
      if (x >= 40 && x < 52 && y >= 10 && y < 22) px.red = px.green = px.blue = decltype(px.red)(0.1 * Depth::kMax);
      if (translucent) px.alpha = decltype(px.alpha)(Depth::kMax * (0.25 + 0.75 * double((x + 2 * y) % 7) / 6.0));
    }
  }
  return p;
}

template <class Depth>
bool SamePixel(const typename Depth::Pixel& a, const typename Depth::Pixel& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Moves whole and fractional, either way, and beyond the frame.
const CameraOffset kMoves[] = {{0, 0}, {3, -2}, {-4.5, 0.25}, {0.75, 1.5}, {-0.3, -0.6},
                               {2.25, -1}, {kW + 5.0, 0}, {1.5, -kH - 1.0}};

template <class Depth>
void ExpectReadsAsTheMovedCopy(bool translucent) {
  for (const CameraOffset move : kMoves) {
    SCOPED_TRACE(testing::Message() << "move " << move.x << "," << move.y << " translucent " << translucent);
    const PixelList<Depth> drawing = Scene<Depth>(0, 0, translucent), frame = Scene<Depth>(move.x, move.y, translucent);
    const FramePixels<Depth> d{drawing.data(), kRow}, f{frame.data(), kRow};
    PixelList<Depth> copy;
    MoveIntoCamera(d, f, kW, kH, move, copy);
    KeepStillParts(d, f, kW, kH, copy);
    const MovedDrawing<Depth> moved(d, f, kW, kH, move);
    EXPECT_EQ(moved.Moved(), !(move == CameraOffset{}));
    PixelList<Depth> whole;
    const FramePixels<Depth> w = moved.Whole(whole);
    PixelList<Depth> scratch(kW);
    for (int32_t y = 0; y < kH; ++y) {
      const typename Depth::Pixel* row = moved.Row(y, scratch.data());
      for (int32_t x = 0; x < kW; ++x) {
        const auto& expected = copy[size_t(y) * kRow + size_t(x)];
        ASSERT_TRUE(SamePixel<Depth>(moved.At(x, y), expected)) << x << "," << y;
        ASSERT_TRUE(SamePixel<Depth>(row[x], expected)) << x << "," << y;
        ASSERT_TRUE(SamePixel<Depth>(w.pixels[size_t(y) * w.rowPixels + size_t(x)], expected)) << x << "," << y;
      }
    }
  }
}

// Made where it is read, a moved drawing is the moved copy to the bit: the mix, the frame
// where the drawing leaves it uncovered, and the square that stayed on the screen.
TEST(MovedDrawing, ReadsExactlyAsTheMovedCopyWithItsStillPartsAtEveryDepth) {
  for (bool translucent : {false, true}) {
    ExpectReadsAsTheMovedCopy<Depth8>(translucent);
    ExpectReadsAsTheMovedCopy<Depth16>(translucent);
    ExpectReadsAsTheMovedCopy<Depth32>(translucent);
  }
}

TEST(MovedDrawing, TheStillSquareIsTheDrawingsOwn) {
  const PixelList<Depth8> drawing = Scene<Depth8>(0, 0, false), frame = Scene<Depth8>(3, -2, false);
  const MovedDrawing<Depth8> moved({drawing.data(), kRow}, {frame.data(), kRow}, kW, kH, {3, -2});
  EXPECT_TRUE(SamePixel<Depth8>(moved.At(40, 15), drawing[15 * kRow + 40]));
  EXPECT_FALSE(SamePixel<Depth8>(moved.At(20, 15), drawing[15 * kRow + 20]));  // the texture moved
}

// KeepsAlpha says exactly whether every moved pixel has the drawing's alpha bits where it
// stands: then the drawing can stand in for the copy where only alpha is read.
template <class Depth>
void ExpectKeepsAlphaAsTheCopy(int& kept, int& changed) {
  enum class Alpha { kOpaque, kTranslucentDrawing, kTranslucentFrame };
  for (const Alpha alpha : {Alpha::kOpaque, Alpha::kTranslucentDrawing, Alpha::kTranslucentFrame}) {
    for (const CameraOffset move : kMoves) {
      SCOPED_TRACE(testing::Message() << "move " << move.x << "," << move.y << " alpha " << int(alpha));
      const PixelList<Depth> drawing = Scene<Depth>(0, 0, alpha == Alpha::kTranslucentDrawing);
      const PixelList<Depth> frame = Scene<Depth>(move.x, move.y, alpha == Alpha::kTranslucentFrame);
      const MovedDrawing<Depth> moved({drawing.data(), kRow}, {frame.data(), kRow}, kW, kH, move);
      PixelList<Depth> whole;
      const FramePixels<Depth> w = moved.Whole(whole);
      bool same = true;
      for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
          const auto a = w.pixels[size_t(y) * w.rowPixels + size_t(x)].alpha, b = drawing[size_t(y) * kRow + size_t(x)].alpha;
          same &= std::memcmp(&a, &b, sizeof a) == 0;
        }
      }
      EXPECT_EQ(moved.KeepsAlpha(), same);
      ++(same ? kept : changed);
    }
  }
}

TEST(MovedDrawing, KeepsAlphaExactlyWhenTheMovedCopyHasTheDrawingsAlpha) {
  int kept = 0, changed = 0;
  ExpectKeepsAlphaAsTheCopy<Depth8>(kept, changed);
  ExpectKeepsAlphaAsTheCopy<Depth16>(kept, changed);
  ExpectKeepsAlphaAsTheCopy<Depth32>(kept, changed);
  // Both answers are met: opaque footage keeps its alpha, translucent drawings moved do not.
  EXPECT_GT(kept, 0);
  EXPECT_GT(changed, 0);
  const PixelList<Depth8> opaque = Scene<Depth8>(0, 0, false), frame = Scene<Depth8>(0.75, 1.5, false);
  EXPECT_TRUE(MovedDrawing<Depth8>({opaque.data(), kRow}, {frame.data(), kRow}, kW, kH, {0.75, 1.5}).KeepsAlpha());
  const PixelList<Depth8> translucent = Scene<Depth8>(0, 0, true);
  EXPECT_FALSE(MovedDrawing<Depth8>({translucent.data(), kRow}, {frame.data(), kRow}, kW, kH, {0.75, 1.5}).KeepsAlpha());
}

}  // namespace
