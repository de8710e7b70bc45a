// Our conversion into deep planar YUV: the documented levels, the matrix and range of the
// source, chroma sited and filtered as the 8-bit path does, and alpha.
#include "footage/rgb_to_yuv_planar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace velmo {
namespace {

// A picture of one layout, its planes as 16-bit words.
struct Planes {
  int width, height;
  YuvPlanarLayout layout;
  // Planes 0 to 3 are luma, Cb, Cr and alpha. Rows are packed without padding, so At can find a
  // sample from the plane's own row length.
  std::array<std::vector<uint16_t>, 4> plane;
  std::array<int, 4> samples{};  // per row

  Planes(int w, int h, YuvPlanarLayout l) : width(w), height(h), layout(l) {
    // Rounds up so that an odd last column or row still gets a chroma sample: 13 x 7 with both
    // shifts at 1 gives 7 x 4. A shift of 0 leaves the size as it is.
    const int cw = (w + l.chromaShiftX) >> l.chromaShiftX, ch = (h + l.chromaShiftY) >> l.chromaShiftY;
    const int dims[4][2] = {{w, h}, {cw, ch}, {cw, ch}, {w, h}};
    for (int p = 0; p < 4; ++p) {
      samples[size_t(p)] = dims[p][0];
      // The fill value lies above the largest 10-bit and 12-bit codes, 1023 and 4095, so at those
      // depths a sample the conversion skips cannot pass for a result.
      plane[size_t(p)].assign(size_t(dims[p][0]) * size_t(dims[p][1]), 0xDEAD);
    }
  }
  // The two sides count strides differently: the source stride is in 16-bit samples, the plane
  // strides in bytes. For width 13 that is 52 for the source, 26 for luma and 14 for halved
  // chroma.
  void Convert(const std::vector<uint16_t>& rgba, const YuvCoefficients& k) {
    uint8_t* data[4];
    int strides[4];
    for (int p = 0; p < 4; ++p) {
      data[p] = reinterpret_cast<uint8_t*>(plane[size_t(p)].data());
      strides[p] = samples[size_t(p)] * 2;
    }
    RgbaToYuvPlanar(rgba.data(), size_t(width) * 4, width, height, k, layout, data, strides);
  }
  // x and y count samples of plane p, so for subsampled chroma they are not pixel positions.
  int At(int p, int x, int y) const { return plane[size_t(p)][size_t(y) * size_t(samples[size_t(p)]) + size_t(x)]; }
};

// Holds the red and blue weights and the full-range flag. Green is what remains, 1 - 0.2126 -
// 0.0722 = 0.7152.
constexpr YuvCoefficients kBt709{0.2126f, 0.0722f, false};

TEST(RgbToYuvPlanar, TenBitLevelsOfStudioAndFullRange) {
  // Studio blue gives Y = 64 + 876 * 0.0722 = 127 and Cr = 512 - 448 * 0.0722 / 0.7874 = 471.
  // Full-range red would reach Cr = 512 + 511.5, past the last code, and is expected to stop at
  // 1023.
  struct Case {
    std::array<uint16_t, 3> rgb;
    bool full;
    std::array<int, 3> yuv;
  } cases[] = {
      {{0, 0, 0}, false, {64, 512, 512}},          {{65535, 65535, 65535}, false, {940, 512, 512}},
      {{32768, 32768, 32768}, false, {502, 512, 512}},
      // BT.709 red: Y = 64 + 876 * 0.2126, Cb = 512 - 448 * 0.2126 / 0.9278, Cr = 512 + 448.
      {{65535, 0, 0}, false, {250, 409, 960}},     {{0, 0, 65535}, false, {127, 960, 471}},
      {{0, 0, 0}, true, {0, 512, 512}},            {{65535, 65535, 65535}, true, {1023, 512, 512}},
      {{65535, 0, 0}, true, {217, 395, 1023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2] << (c.full ? " full" : ""));
    // With both shifts at 1, four equal pixels share one chroma sample, so filtering cannot alter
    // the expected value.
    Planes out(2, 2, {10, 1, 1, false});
    std::vector<uint16_t> rgba;
    for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {c.rgb[0], c.rgb[1], c.rgb[2], 65535});
    YuvCoefficients k = kBt709;
    k.fullRange = c.full;
    out.Convert(rgba, k);
    EXPECT_EQ(out.At(0, 1, 1), c.yuv[0]);
    EXPECT_EQ(out.At(1, 0, 0), c.yuv[1]);
    EXPECT_EQ(out.At(2, 0, 0), c.yuv[2]);
  }
}

// Every sample against the formula in double precision: luma of each pixel, chroma of the
// pixels filtered 1-2-1 around even columns (edges repeated) and averaged over row pairs for
// 4:2:0, alpha scaled to the depth.
TEST(RgbToYuvPlanar, MatchesTheFormulaForEveryLayoutAndMatrix) {
  // Both sizes are odd to exercise the edges: the last chroma column sits on pixel 12 and needs
  // pixel 13, and the last chroma row pairs row 6 with row 7. Neither exists, so px repeats the
  // edge.
  const int width = 13, height = 7;
  std::mt19937 rng(7);
  std::vector<uint16_t> rgba(size_t(width) * height * 4);
  for (uint16_t& v : rgba) v = uint16_t(std::uniform_int_distribution<int>(0, 65535)(rng));
  const auto px = [&](int x, int y, int c) {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return double(rgba[(size_t(y) * width + size_t(x)) * 4 + size_t(c)]) / 65535.0;
  };
  const YuvCoefficients bt601{0.299f, 0.114f, false}, bt2020full{0.2627f, 0.0593f, true};
  for (const YuvCoefficients& k : {kBt709, bt601, bt2020full}) {
    for (const YuvPlanarLayout layout : {YuvPlanarLayout{10, 0, 0, true}, YuvPlanarLayout{10, 1, 0, false},
                                         YuvPlanarLayout{10, 1, 1, false}, YuvPlanarLayout{12, 1, 1, true},
                                         YuvPlanarLayout{16, 0, 0, false}}) {
      SCOPED_TRACE(::testing::Message() << "kr " << k.kr << " bits " << layout.bits << " shift "
                                        << layout.chromaShiftX << layout.chromaShiftY);
      Planes out(width, height, layout);
      out.Convert(rgba, k);
      const double kr = k.kr, kb = k.kb, kg = 1 - kr - kb, top = std::ldexp(1.0, layout.bits) - 1;
      // Studio levels are defined for 8 bits and grow with the depth. At 10 bits the scale is 4,
      // which makes black 64, the luma span 876 and the chroma span 896.
      const double scale = std::ldexp(1.0, layout.bits - 8);
      const double ys = k.fullRange ? top : 219 * scale, cs = k.fullRange ? top : 224 * scale;
      const double y0 = k.fullRange ? 0 : 16 * scale, c0 = std::ldexp(1.0, layout.bits - 1);
      const auto luma = [&](int x, int y) { return kr * px(x, y, 0) + kg * px(x, y, 1) + kb * px(x, y, 2); };
      int bad = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          bad += out.At(0, x, y) != std::lround(y0 + ys * luma(x, y));
          // Alpha spans the whole code range even when the colours are studio range.
          if (layout.alpha) bad += out.At(3, x, y) != std::lround(px(x, y, 3) * top);
        }
      const int cw = out.samples[1], ch = (height + layout.chromaShiftY) >> layout.chromaShiftY;
      for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
          double cb = 0, cr = 0, weights = 0;
          const int rows = layout.chromaShiftY ? 2 : 1;
          for (int r = 0; r < rows; ++r) {
            const int y = (cy << layout.chromaShiftY) + r;
            const int x = cx << layout.chromaShiftX;
            // Listing 0 twice gives the middle pixel its double weight. Dividing by the number of
            // terms then normalises every layout: 1 for 4:4:4, 4 for 4:2:2 and 8 for 4:2:0.
            for (int dx : layout.chromaShiftX ? std::vector<int>{-1, 0, 0, 1} : std::vector<int>{0}) {
              const double l = luma(x + dx, y);
              // The divisor brings the colour difference to -0.5 to 0.5, since B - Y is at most 1
              // - kb; red is handled likewise.
              cb += (px(x + dx, y, 2) - l) / (2 * (1 - kb));
              cr += (px(x + dx, y, 0) - l) / (2 * (1 - kr));
              weights += 1;
            }
          }
          bad += out.At(1, cx, cy) != std::lround(c0 + cs * cb / weights);
          bad += out.At(2, cx, cy) != std::lround(c0 + cs * cr / weights);
        }
      // Mismatches are counted and checked once per layout, which keeps a wrong matrix from
      // printing a failure for each sample.
      EXPECT_EQ(bad, 0);
    }
  }
}

}  // namespace
}  // namespace velmo
