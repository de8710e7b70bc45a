/*
 * Checks how interleaved RGB float images become planar tensors, padded to multiples of 64, and
 * how they come back. PaddedGeometry supplies the layout that both directions share. Pack runs the
 * packing over the padded height, TensorAt reads single elements back by position, and the tests
 * compare those with the source pixels. Both element types, float and half, go through the same
 * checks.
 */
#include "engine/tensor_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/parallel.h"
#include "engine/engine_test_support.h"
#include "engine/half_float.h"

using namespace speed;

namespace {

TEST(PaddedGeometry, RoundsEachSideUpToAMultipleOf64) {
  struct Case {
    int32_t w, h, pw, ph;
  };
  const Case cases[] = {{1920, 1080, 1920, 1088}, {1280, 720, 1280, 768}, {100, 100, 128, 128},
                        {64, 64, 64, 64},         {1, 1, 64, 64},         {65, 130, 128, 192},
                        {3840, 2160, 3840, 2176}};
  for (const Case& c : cases) {
    const TensorGeometry g = PaddedGeometry(c.w, c.h);
    EXPECT_EQ(g.paddedWidth, c.pw) << c.w;
    EXPECT_EQ(g.paddedHeight, c.ph) << c.h;
    // The product is formed in 64 bits, so the expected value cannot overflow for large sides.
    EXPECT_EQ(g.planeSize, int64_t(c.pw) * c.ph);
  }
}

TEST(PaddedSizeFits, RejectsEmptyAndOverlongSides) {
  EXPECT_TRUE(PaddedSizeFits(1, 1));
  // This is 2^31 - 64, the largest multiple of 64 an int32_t can hold. One more would round up to
  // 2^31, which no longer fits.
  EXPECT_TRUE(PaddedSizeFits(2147483584, 1));  // already a multiple of 64
  EXPECT_FALSE(PaddedSizeFits(2147483585, 1));
  EXPECT_FALSE(PaddedSizeFits(0, 10));
  EXPECT_FALSE(PaddedSizeFits(10, -1));
}

// Element (c, y, x) of a packed tensor, widened to float.
float TensorAt(const std::vector<uint8_t>& tensor, bool half, const TensorGeometry& g, int c,
               int32_t y, int32_t x) {
  // Planes follow one another, and rows are as long as the padded width. A 70x3 image pads to
  // 128x64, so element (1, 2, 5) is at 8192 + 2 * 128 + 5 = 8453.
  const size_t index = size_t(c) * size_t(g.planeSize) + size_t(y) * g.paddedWidth + size_t(x);
  if (half) {
    uint16_t h;
    std::memcpy(&h, tensor.data() + index * 2, 2);
    return HalfToFloat(h);
  }
  float f;
  std::memcpy(&f, tensor.data() + index * 4, 4);
  return f;
}

std::vector<uint8_t> Pack(const std::vector<float>& image, const TensorGeometry& g, bool half) {
  // The filler makes an element that was never written read back as a large negative number in
  // either type.
  std::vector<uint8_t> tensor(size_t(g.planeSize) * 3 * (half ? 2 : 4), 0xEE);
  // The range is the padded height, not the image's, because the rows below the picture must be
  // filled as well.
  RunParallelChunks(g.paddedHeight,
                    [&](int32_t y) { PackInputRows(g, image.data(), half, tensor.data(), y); });
  return tensor;
}

TEST(PackInputRows, WritesPlanesAndRepeatsTheEdges) {
  const std::pair<int32_t, int32_t> sizes[] = {{1920, 1080}, {100, 100}, {70, 3}, {1, 1}, {64, 64}};
  for (bool half : {false, true}) {
    for (auto [w, h] : sizes) {
      const TensorGeometry g = PaddedGeometry(w, h);
      const std::vector<float> image = enginetest::TestImage(w, h, 7);
      const std::vector<uint8_t> tensor = Pack(image, g, half);
      int mismatches = 0;
      for (int c = 0; c < 3; ++c) {
        for (int32_t y = 0; y < g.paddedHeight; ++y) {
          for (int32_t x = 0; x < g.paddedWidth; ++x) {
            // Clamping the coordinates gives the repeated edge: for 70x3, element x = 127, y = 63
            // expects pixel (69, 2).
            const float source =
                image[(size_t(std::min(y, h - 1)) * w + size_t(std::min(x, w - 1))) * 3 + c];
            // Sending the source through the same narrowing keeps the half's rounding loss from
            // counting as a packing error.
            const float expected = half ? HalfToFloat(FloatToHalf(source)) : source;
            // Each mismatch is counted, but only the first four are printed, since one layout
            // mistake can spoil millions of elements.
            if (TensorAt(tensor, half, g, c, y, x) != expected && ++mismatches < 5) {
              ADD_FAILURE() << w << "x" << h << " half " << half << " at c " << c << " y " << y
                            << " x " << x;
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << w << "x" << h << " half " << half;
    }
  }
}

TEST(PackInputRows, PaddingRowsOf1080RepeatRow1079) {
  const TensorGeometry g = PaddedGeometry(1920, 1080);
  const std::vector<float> image = enginetest::TestImage(1920, 1080, 3);
  const std::vector<uint8_t> tensor = Pack(image, g, false);
  const size_t rowBytes = size_t(g.paddedWidth) * 4;
  for (int c = 0; c < 3; ++c) {
    const uint8_t* plane = tensor.data() + size_t(c) * size_t(g.planeSize) * 4;
    for (int32_t y = 1080; y < 1088; ++y) {
      EXPECT_EQ(std::memcmp(plane + size_t(y) * rowBytes, plane + 1079 * rowBytes, rowBytes), 0)
          << "plane " << c << " row " << y;
    }
  }
}

TEST(UnpackOutputRows, CropsThePlanesBackToInterleavedPixels) {
  for (bool half : {false, true}) {
    const int32_t w = 70, h = 50;
    const TensorGeometry g = PaddedGeometry(w, h);
    // A tensor whose every element tells its own position: the index itself, as a float or
    // as the bit pattern of a half (all finite below 0x7C00; 3 * N is 24,576 here).
    std::vector<uint8_t> tensor(size_t(g.planeSize) * 3 * (half ? 2 : 4));
    // Float holds these indices exactly, and different finite half patterns widen to different
    // values, so an element taken from the wrong place cannot match.
    for (size_t index = 0; index < size_t(g.planeSize) * 3; ++index) {
      if (half) {
        const uint16_t v = static_cast<uint16_t>(index);
        std::memcpy(tensor.data() + index * 2, &v, 2);
      } else {
        const float v = float(index);
        std::memcpy(tensor.data() + index * 4, &v, 4);
      }
    }
    // No tensor element is negative, so a pixel left unwritten keeps -1 and fails below.
    std::vector<float> image(size_t(w) * h * 3, -1.0f);
    RunParallelChunks(h, [&](int32_t y) { UnpackOutputRows(g, tensor.data(), half, image.data(), y); });
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(image[(size_t(y) * w + x) * 3 + c], TensorAt(tensor, half, g, c, y, x))
              << "half " << half << " at " << x << "," << y << " c " << c;
        }
      }
    }
  }
}

}  // namespace
