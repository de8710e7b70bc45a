#include "analysis/thumbnails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace {

struct Argb {
  uint16_t alpha, red, green, blue;
};

// A 16-bpc world with padded rows; the padding is filled with 0xFF so a read of it shows.
class TestWorld {
 public:
  TestWorld(int32_t width, int32_t height, Argb fill)
      : width_(width), height_(height), rowBytes_(uint32_t(width) * 8 + 24),
        bytes_(size_t(rowBytes_) * size_t(height), 0xFF) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Set(x, y, fill);
  }
  void Set(int32_t x, int32_t y, Argb p) {
    std::memcpy(bytes_.data() + size_t(y) * rowBytes_ + size_t(x) * 8, &p, 8);
  }
  World16View View() const { return {bytes_.data(), rowBytes_, width_, height_}; }

 private:
  int32_t width_, height_;
  uint32_t rowBytes_;
  std::vector<uint8_t> bytes_;
};

bool AllEqual(const std::vector<uint8_t>& bytes, uint8_t value) {
  for (uint8_t b : bytes)
    if (b != value) return false;
  return true;
}

TEST(GammaTable, MapsChannelValuesToIntensity) {
  const GammaTable linear(1.0f), gamma22(2.2f);
  EXPECT_EQ(linear[0], 0.0f);
  EXPECT_EQ(linear[16384], 0.5f);
  EXPECT_EQ(linear[32768], 1.0f);
  EXPECT_EQ(gamma22[0], 0.0f);
  EXPECT_EQ(gamma22[16384], std::pow(0.5f, 1.0f / 2.2f));
  EXPECT_NEAR(gamma22[16384], 0.7297, 1e-4);
  EXPECT_EQ(gamma22[32768], 1.0f);
  // Values above the 16-bpc white read as white.
  EXPECT_EQ(linear[40000], 1.0f);
  EXPECT_EQ(gamma22[65535], 1.0f);
  // Gamma at or below 1 leaves the intensity linear.
  EXPECT_EQ(GammaTable(0.5f)[8192], 0.25f);
}

TEST(Thumbnails, HaveTheirFixedSizes) {
  const TestWorld world(64, 36, {32768, 100, 200, 300});
  const GammaTable table(1.0f);
  EXPECT_EQ(MakeGrayThumbnail(world.View(), table).size(), 57600u);
  EXPECT_EQ(MakeColorThumbnail(world.View(), table).size(), 43200u);
}

TEST(Thumbnails, OpaqueWhiteIsFullAndOverRangeActsAsWhite) {
  const GammaTable table(1.0f);
  for (uint16_t v : {uint16_t(32768), uint16_t(40000), uint16_t(65535)}) {
    const TestWorld world(640, 360, {v, v, v, v});
    EXPECT_TRUE(AllEqual(MakeGrayThumbnail(world.View(), table), 255)) << v;
    EXPECT_TRUE(AllEqual(MakeColorThumbnail(world.View(), table), 255)) << v;
  }
  // A mid grey is the same whether its alpha is 32,768 or above it.
  const TestWorld grey(640, 360, {32768, 16384, 16384, 16384});
  const TestWorld greyOver(640, 360, {65535, 16384, 16384, 16384});
  EXPECT_EQ(MakeGrayThumbnail(grey.View(), table), MakeGrayThumbnail(greyOver.View(), table));
  EXPECT_EQ(MakeColorThumbnail(grey.View(), table), MakeColorThumbnail(greyOver.View(), table));
}

TEST(Thumbnails, TransparentPixelsAreBlackWhateverTheirColour) {
  const GammaTable table(2.2f);
  const TestWorld world(333, 201, {0, 32768, 12345, 32768});
  EXPECT_TRUE(AllEqual(MakeGrayThumbnail(world.View(), table), 0));
  EXPECT_TRUE(AllEqual(MakeColorThumbnail(world.View(), table), 0));
}

TEST(Thumbnails, MidGreyFollowsTheGamma) {
  const TestWorld world(640, 360, {32768, 16384, 16384, 16384});
  struct Case {
    float gamma;
    uint8_t expected;
  };
  // 0.5 * 255 + 0.5 = 128; 0.7297 * 255 + 0.5 = 186.6.
  for (const Case& c : {Case{1.0f, 128}, Case{2.2f, 186}}) {
    const GammaTable table(c.gamma);
    EXPECT_TRUE(AllEqual(MakeGrayThumbnail(world.View(), table), c.expected)) << c.gamma;
    EXPECT_TRUE(AllEqual(MakeColorThumbnail(world.View(), table), c.expected)) << c.gamma;
  }
}

TEST(Thumbnails, AlphaCompositesOverBlackAndCellsAverage) {
  // 640 x 360 maps 2 x 2 pixels to a gray cell and 4 x 4 to a colour cell.
  TestWorld world(640, 360, {0, 0, 0, 0});
  // Gray cell (0, 0): one of its four pixels opaque white -> 0.25 -> 64.
  world.Set(0, 0, {32768, 32768, 32768, 32768});
  // Gray cell (1, 0): half-transparent pure red -> 0.5 * 0.299 -> 38.6 -> 38.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 2; x < 4; ++x) world.Set(x, y, {16384, 32768, 0, 0});
  const GammaTable table(1.0f);
  const GrayThumbnail gray = MakeGrayThumbnail(world.View(), table);
  EXPECT_EQ(gray[0], 64);
  EXPECT_EQ(gray[1], 38);
  EXPECT_EQ(gray[2], 0);
  const ColorThumbnail color = MakeColorThumbnail(world.View(), table);
  // Colour cell (0, 0) holds 16 pixels: one white, four half red.
  // red: (1 + 4 * 0.5) / 16 = 0.1875 -> 48.3; green, blue: 1 / 16 -> 16.4.
  EXPECT_EQ(color[0], 48);
  EXPECT_EQ(color[1], 16);
  EXPECT_EQ(color[2], 16);
  EXPECT_EQ(color[3], 0);
}

TEST(Thumbnails, SmallWorldsLeaveUnmappedCellsAtZero) {
  const GammaTable table(1.0f);
  const TestWorld world(100, 50, {32768, 32768, 32768, 32768});
  struct Case {
    GrayThumbnail bytes;
    int32_t width, height, channels;
  };
  const Case cases[] = {{MakeGrayThumbnail(world.View(), table), kGrayWidth, kGrayHeight, 1},
                        {MakeColorThumbnail(world.View(), table), kColorWidth, kColorHeight, 3}};
  for (const Case& c : cases) {
    std::set<int32_t> columns, rows;
    for (int32_t x = 0; x < 100; ++x) columns.insert(x * c.width / 100);
    for (int32_t y = 0; y < 50; ++y) rows.insert(y * c.height / 50);
    int32_t lit = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const bool mapped = columns.count(x) && rows.count(y);
        for (int32_t k = 0; k < c.channels; ++k) {
          const uint8_t v = c.bytes[size_t((y * c.width + x) * c.channels + k)];
          ASSERT_EQ(v, mapped ? 255 : 0) << x << "," << y;
          lit += v != 0;
        }
      }
    }
    EXPECT_EQ(lit, 100 * 50 * c.channels);
  }
}

TEST(Thumbnails, EmptyWorldGivesZeros) {
  const GammaTable table(1.0f);
  const World16View empty{nullptr, 0, 0, 0};
  EXPECT_TRUE(AllEqual(MakeGrayThumbnail(empty, table), 0));
  EXPECT_TRUE(AllEqual(MakeColorThumbnail(empty, table), 0));
}

}  // namespace
