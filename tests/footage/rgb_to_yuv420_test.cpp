#include "footage/rgb_to_yuv420.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace velmo {
namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> y, u, v;
  Picture(int w, int h)
      : width(w), height(h), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
  Yuv420Planes Planes() { return {y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2}; }
};

const YuvCoefficients kBt709 = CoefficientsFor(SWS_CS_ITU709, false);

Picture Convert(const std::vector<uint8_t>& rgba, int width, int height, RgbBytes order = {},
                YuvCoefficients k = kBt709) {
  Picture p(width, height);
  RgbToYuv420(rgba.data(), size_t(width) * 4, width, height, order, k, p.Planes());
  return p;
}

std::vector<uint8_t> Flat(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
  return rgba;
}

TEST(RgbToYuv420, FlatColoursTakeTheMatrixValues) {
  struct Case {
    uint8_t r, g, b;
    YuvCoefficients k;
    int y, u, v;
  } cases[] = {
      {0, 0, 0, kBt709, 16, 128, 128},
      {255, 255, 255, kBt709, 235, 128, 128},
      {128, 128, 128, kBt709, 126, 128, 128},
      // BT.709 red: Y 16 + 219 * 0.2126, Cb 128 - 112 * 0.2126 / 0.9278, Cr 240.
      {255, 0, 0, kBt709, 63, 102, 240},
      {0, 0, 255, kBt709, 32, 240, 118},
      // BT.601 green: Y 16 + 219 * 0.587, Cb 128 - 112 * 0.587 / 0.886, Cr 128 - 112 * 0.587 / 0.701.
      {0, 255, 0, CoefficientsFor(SWS_CS_ITU601, false), 145, 54, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    const Picture p = Convert(Flat(6, 4, c.r, c.g, c.b), 6, 4, {}, c.k);
    for (uint8_t y : p.y) ASSERT_EQ(y, c.y);
    for (uint8_t u : p.u) ASSERT_EQ(u, c.u);
    for (uint8_t v : p.v) ASSERT_EQ(v, c.v);
  }
}

// A red column on black: chroma sits on even columns with 1-2-1 weights, and each chroma row
// is the mean of two luma rows.
TEST(RgbToYuv420, ChromaIsSitedOnEvenColumnsBetweenRows) {
  const int w = 12, h = 4;
  for (int column : {4, 5}) {
    std::vector<uint8_t> rgba = Flat(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y) rgba[(size_t(y) * w + size_t(column)) * 4] = 255;
    const Picture p = Convert(rgba, w, h);
    for (int cy = 0; cy < 2; ++cy) {
      for (int c = 0; c < w / 2; ++c) {
        // Weight of the red column in chroma sample c: 2 of 4 on its own column, 1 beside it.
        const int weight = column == 2 * c ? 2 : (column == 2 * c - 1 || column == 2 * c + 1) ? 1 : 0;
        SCOPED_TRACE(::testing::Message() << "column " << column << ", chroma " << c);
        EXPECT_EQ(p.v[size_t(cy) * (w / 2) + size_t(c)], 128 + 112 * weight / 4);
      }
    }
  }
  // Only the lower row of the first pair red: half the red of a full pair.
  std::vector<uint8_t> rgba = Flat(4, 2, 0, 0, 0);
  for (int x = 0; x < 4; ++x) rgba[(4 + size_t(x)) * 4] = 255;
  EXPECT_EQ(Convert(rgba, 4, 2).v[0], 128 + 56);
}

std::vector<uint8_t> Noise(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (uint8_t& b : rgba) b = uint8_t(rng());
  return rgba;
}

// Widths and heights that leave pixels to every narrower loop, odd edges included.
TEST(RgbToYuv420, VectorLoopsMatchTheScalarLoops) {
  for (RgbBytes order : {RgbBytes{0, 1, 2}, RgbBytes{1, 2, 3}}) {
    for (int width : {1, 2, 7, 15, 16, 17, 31, 33, 47, 64, 101}) {
      for (int height : {1, 2, 3, 6}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height << " red at " << order.r);
        const std::vector<uint8_t> rgba = Noise(width, height, unsigned(width * 31 + height));
        const Picture vector = Convert(rgba, width, height, order);
        UseVectorRgbToYuv(false);
        const Picture scalar = Convert(rgba, width, height, order);
        UseVectorRgbToYuv(true);
        ASSERT_EQ(vector.y, scalar.y);
        ASSERT_EQ(vector.u, scalar.u);
        ASSERT_EQ(vector.v, scalar.v);
      }
    }
  }
}

// Smooth content through libswscale's exact path: luma within a level, chroma within two
// (its chroma filter is not 1-2-1).
TEST(RgbToYuv420, AgreesWithLibswscaleOnSmoothPictures) {
  const int w = 64, h = 32;
  std::vector<uint8_t> rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgba.insert(rgba.end(), {uint8_t(40 + 2 * x), uint8_t(200 - 3 * y), uint8_t(60 + x + y), 255});
  const Picture ours = Convert(rgba, w, h);

  Picture theirs(w, h);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  const int* k = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, k, 0, k, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* src[4] = {rgba.data()};
  const int srcStride[4] = {w * 4};
  uint8_t* dst[4] = {theirs.y.data(), theirs.u.data(), theirs.v.data()};
  const int dstStride[4] = {w, w / 2, w / 2};
  sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(sws);

  for (size_t i = 0; i < ours.y.size(); ++i) ASSERT_NEAR(ours.y[i], theirs.y[i], 1) << i;
  // Away from the picture's edges, where the two filters pad differently.
  for (int cy = 1; cy < h / 2 - 1; ++cy)
    for (int c = 1; c < w / 2 - 1; ++c) {
      const size_t i = size_t(cy) * (w / 2) + size_t(c);
      ASSERT_NEAR(ours.u[i], theirs.u[i], 2) << c << "," << cy;
      ASSERT_NEAR(ours.v[i], theirs.v[i], 2) << c << "," << cy;
    }
}

}  // namespace
}  // namespace velmo
