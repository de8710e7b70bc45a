/*
 * Checks how 16-bit ARGB pixel buffers become a gray and a colour thumbnail, and the gamma table
 * that both conversions read. The first tests build a small world, fill it through Set, pass its
 * View to the conversion and compare bytes with values worked out by hand. The last test feeds
 * random worlds to the same functions and compares the results with the scalar code in namespace
 * reference. That comparison covers the float sums per cell as well as the final bytes, so the
 * reference must keep its order of float operations.
 */
#include "analysis/thumbnails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

using namespace speed;

namespace {

// Set copies this struct byte for byte into the buffer, so the member order is the pixel layout:
// alpha first, then red, green and blue, 8 bytes in total.
struct Argb {
  uint16_t alpha, red, green, blue;
};

// A 16-bpc world with padded rows; the padding is filled with 0xFF so a read of it shows.
class TestWorld {
 public:
  // A 64-pixel row takes 64 * 8 + 24 = 536 bytes. The initialiser of bytes_ uses rowBytes_, so
  // rowBytes_ must stay declared before it.
  TestWorld(int32_t width, int32_t height, Argb fill)
      : width_(width), height_(height), rowBytes_(uint32_t(width) * 8 + 24),
        bytes_(size_t(rowBytes_) * size_t(height), 0xFF) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Set(x, y, fill);
  }
  // There is no bounds check: an x at or past the width writes into the row padding or the next
  // row.
  void Set(int32_t x, int32_t y, Argb p) {
    std::memcpy(bytes_.data() + size_t(y) * rowBytes_ + size_t(x) * 8, &p, 8);
  }
  // The view points into bytes_, so it may be used only while this world is alive.
  World16View View() const { return {bytes_.data(), rowBytes_, width_, height_}; }

 private:
  int32_t width_, height_;
  uint32_t rowBytes_;
  std::vector<uint8_t> bytes_;
};

// An empty vector also gives true, so a test that cares about the length has to check it
// separately, as EmptyWorldGivesZeros does.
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
  // Exact equality, so the table must hold the very float this expression yields; the next check
  // pins the value without relying on the same formula.
  EXPECT_EQ(gamma22[16384], std::pow(0.5f, 1.0f / 2.2f));
  EXPECT_NEAR(gamma22[16384], 0.7297, 1e-4);
  EXPECT_EQ(gamma22[32768], 1.0f);
  // Values above the 16-bpc white read as white.
  EXPECT_EQ(linear[40000], 1.0f);
  EXPECT_EQ(gamma22[65535], 1.0f);
  // Gamma at or below 1 leaves the intensity linear.
  EXPECT_EQ(GammaTable(0.5f)[8192], 0.25f);
}

// The handles themselves are compared, since equal table contents would not show that the second
// request reused the first table.
TEST(GammaTable, CachedTableIsReusedWhileTheGammaStays) {
  GammaTableCache tables;
  const auto first = tables.TableFor(2.2f);
  EXPECT_EQ(tables.TableFor(2.2f), first);
  EXPECT_FALSE(first->IsLinear());
  EXPECT_EQ((*first)[16384], GammaTable(2.2f)[16384]);
  const auto linear = tables.TableFor(1.0f);
  EXPECT_NE(linear, first);
  EXPECT_TRUE(linear->IsLinear());
  EXPECT_EQ((*linear)[16384], 0.5f);
  // A table handed out stays valid after another gamma replaced it.
  EXPECT_EQ((*first)[32768], 1.0f);
}

TEST(Thumbnails, HaveTheirFixedSizes) {
  // The world is smaller than both grids, 320 x 180 gray cells and 160 x 90 colour cells of three
  // bytes, so the lengths cannot come from the world's size.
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
  // Without a clamp, alpha 65535 would lift the intensity from 0.5 to about 1.0 and the byte from
  // 128 to 255. White pixels could hide that, because they end at 255 either way.
  const TestWorld greyOver(640, 360, {65535, 16384, 16384, 16384});
  EXPECT_EQ(MakeGrayThumbnail(grey.View(), table), MakeGrayThumbnail(greyOver.View(), table));
  EXPECT_EQ(MakeColorThumbnail(grey.View(), table), MakeColorThumbnail(greyOver.View(), table));
}

TEST(Thumbnails, TransparentPixelsAreBlackWhateverTheirColour) {
  const GammaTable table(2.2f);
  // 333 x 201 exceeds both grids without being a multiple of either, so cells cover uneven numbers
  // of pixels and none is left empty.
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
  // Colour bytes are interleaved, so index 3 is the red of cell (1, 0), which covers x = 4 to 7
  // and holds transparent pixels alone.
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
    // Pixel x lands in cell x * width / 100, rounded down: for 320 gray columns that is 0, 3, 6
    // and so on, and the columns between receive nothing.
    for (int32_t x = 0; x < 100; ++x) columns.insert(x * c.width / 100);
    for (int32_t y = 0; y < 50; ++y) rows.insert(y * c.height / 50);
    int32_t lit = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // A cell receives a pixel when both its column and its row are hit; one of the two is not
        // enough.
        const bool mapped = columns.count(x) && rows.count(y);
        for (int32_t k = 0; k < c.channels; ++k) {
          const uint8_t v = c.bytes[size_t((y * c.width + x) * c.channels + k)];
          ASSERT_EQ(v, mapped ? 255 : 0) << x << "," << y;
          lit += v != 0;
        }
      }
    }
    // Both grids are larger than the world in each direction, so no two pixels share a cell and
    // the lit bytes number one per pixel and channel.
    EXPECT_EQ(lit, 100 * 50 * c.channels);
  }
}

TEST(Thumbnails, EmptyWorldGivesZeros) {
  const GammaTable table(1.0f);
  // The null pointer comes with zero sizes, and the result must still have its full length, not be
  // an empty vector.
  const World16View empty{nullptr, 0, 0, 0};
  EXPECT_TRUE(AllEqual(MakeGrayThumbnail(empty, table), 0));
  EXPECT_TRUE(AllEqual(MakeColorThumbnail(empty, table), 0));
  const Thumbnails both = MakeThumbnails(empty, table);
  EXPECT_EQ(both.gray.size(), kGraySize);
  EXPECT_EQ(both.color.size(), kColorSize);
  EXPECT_TRUE(AllEqual(both.gray, 0) && AllEqual(both.color, 0));
}

// ---- Reference: the plain per-pixel, per-cell formulas that the vector code must match. ----

namespace reference {

// A power of two, so scaling by it changes the exponent and adds no rounding of its own.
constexpr float kScale = 1.0f / 32768.0f;

float Alpha(uint16_t a) { return float(std::min<uint16_t>(a, GammaTable::kMaxChannel)); }

// Cell c covers columns start[c] up to, but not including, start[c + 1]. Walking x downwards
// leaves the smallest x of a cell as the last one written. Cells without a pixel then take the
// start of their right neighbour, which makes their run empty. For width 3 and 5 cells, the
// columns land in cells 0, 1 and 3 and the result is 0, 1, 2, 2, 3, 3, so cells 2 and 4 are empty.
std::vector<int32_t> ColumnRuns(int32_t width, int32_t outWidth) {
  std::vector<int32_t> start(size_t(outWidth) + 1, width);
  for (int32_t x = width - 1; x >= 0; --x) start[size_t(int64_t(x) * outWidth / width)] = x;
  for (int32_t c = outWidth - 1; c >= 0; --c)
    start[size_t(c)] = std::min(start[size_t(c)], start[size_t(c) + 1]);
  return start;
}

// The number of pixels in a cell, multiplied in 64 bits and capped at 2^24, up to which a float
// holds whole numbers exactly.
float Count(int64_t rows, int32_t run) {
  return float(std::min<int64_t>(rows * run, int64_t(1) << 24));
}

// The count is tested before the division, so an empty cell gives 0. The negated comparisons also
// send NaN to 0, and means of 1 or more stop at 255 before the cast could overflow a byte.
// Otherwise it rounds to nearest: 0.5 gives 128.0 and so 128.
uint8_t CellByte(float sum, float count) {
  if (!(count > 0.0f)) return 0;
  const float mean = sum / count;
  if (!(mean > 0.0f)) return 0;
  if (mean >= 1.0f) return 255;
  return uint8_t(mean * 255.0f + 0.5f);
}

// rowBytes counts bytes, so the offset is applied to a byte pointer before the cast to channels.
const uint16_t* Pixel(const World16View& w, int32_t x, int32_t y) {
  return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(w.pixels) +
                                           size_t(y) * w.rowBytes + size_t(x) * 8);
}

// Each cell's sum runs over its rows, then its columns, one float at a time. Channel planes:
// all cells' first channel, then the second, then the third.
std::vector<float> CellSums(const World16View& w, const GammaTable& T, int32_t ow, int32_t oh,
                            bool gray) {
  const size_t cells = size_t(ow) * size_t(oh);
  std::vector<float> sum(cells * (gray ? 1 : 3), 0.0f);
  if (w.width < 1 || w.height < 1 || !w.pixels) return sum;
  const std::vector<int32_t> runs = ColumnRuns(w.width, ow);
  for (int32_t y = 0; y < w.height; ++y) {
    const size_t cy = size_t(int64_t(y) * oh / w.height);
    for (int32_t c = 0; c < ow; ++c) {
      // Points at this cell in the first plane; adding cells or 2 * cells reaches the same cell in
      // the other two.
      float* s = &sum[cy * ow + size_t(c)];
      for (int32_t x = runs[size_t(c)]; x < runs[size_t(c) + 1]; ++x) {
        uint16_t p[4];
        std::memcpy(p, Pixel(w, x, y), sizeof p);
        if (gray) {
          // Float addition is not associative, so the grouping here is part of the expected
          // result: regrouping can change the last bits, which SameBits would report.
          const float luma = (T[p[1]] * 0.299f + T[p[2]] * 0.587f) + T[p[3]] * 0.114f;
          s[0] += luma * Alpha(p[0]) * kScale;
        } else {
          const float a = Alpha(p[0]) * kScale;
          s[0] += a * T[p[1]];
          s[cells] += a * T[p[2]];
          s[2 * cells] += a * T[p[3]];
        }
      }
    }
  }
  return sum;
}

std::vector<uint8_t> Thumbnail(const World16View& w, const GammaTable& T, int32_t ow, int32_t oh,
                               bool gray) {
  const int32_t channels = gray ? 1 : 3;
  const size_t cells = size_t(ow) * size_t(oh);
  std::vector<uint8_t> out(cells * channels, 0);
  if (w.width < 1 || w.height < 1 || !w.pixels) return out;
  const std::vector<float> sum = CellSums(w, T, ow, oh, gray);
  // Cell rows that no world row maps to keep a count of 0, which makes CellByte return 0 for them.
  std::vector<int64_t> rows(size_t(oh), 0);
  for (int32_t y = 0; y < w.height; ++y) ++rows[size_t(int64_t(y) * oh / w.height)];
  const std::vector<int32_t> runs = ColumnRuns(w.width, ow);
  for (int32_t cy = 0; cy < oh; ++cy)
    for (int32_t c = 0; c < ow; ++c)
      for (int32_t k = 0; k < channels; ++k) {
        const size_t cell = size_t(cy) * ow + size_t(c);
        // The sums lie in planes while the bytes are interleaved, hence k * cells + cell on one
        // side and cell * channels + k on the other.
        out[cell * channels + size_t(k)] =
            CellByte(sum[size_t(k) * cells + cell],
                     Count(rows[size_t(cy)], runs[size_t(c) + 1] - runs[size_t(c)]));
      }
  return out;
}

}  // namespace reference

// The same bits: rounding hides most changes of the order of a sum in the bytes.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // The sizes are compared first so that memcmp stays inside both buffers. Unlike ==, a comparison
  // of bytes tells 0.0 from -0.0.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Random worlds of many sizes (runs of every length, cells left empty, widths that are and
// are not multiples of the thumbnail widths), channel values over the whole 16-bit range, rows
// padded and starting off any 16-byte boundary: both thumbnails and the float sums behind them
// equal the plain formulas.
TEST(Thumbnails, MatchThePlainFormulasOnRandomWorlds) {
  // The fixed seed repeats the same worlds on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(2024);
  struct Size {
    int32_t width, height;
  };
  // 161 x 91 is one more than the colour grid each way, so the first colour column and row take
  // two pixels and the others one; 3 x 2 and 1 x 1 leave nearly all cells empty.
  std::vector<Size> sizes = {{640, 360}, {1280, 200}, {320, 180}, {160, 90}, {683, 384},
                             {720, 405}, {1000, 150}, {3, 2}, {1, 1}, {161, 91}, {642, 7}};
  std::uniform_int_distribution<int32_t> side(1, 700);
  for (int k = 0; k < 12; ++k) sizes.push_back({side(rng), side(rng) / 3 + 1});
  std::uniform_int_distribution<int> pick(0, 9), any(0, 65535), pad(0, 5);
  // 1.0 and 0.45 exercise the linear table, 2.2 and 1.8 the power curve.
  for (const float g : {1.0f, 2.2f, 0.45f, 1.8f}) {
    const GammaTable table(g);
    for (const Size& size : sizes) {
      // Mostly opaque or transparent alphas and in-range colours, with edges and over-range.
      auto channel = [&](bool alpha) -> uint16_t {
        // Of ten equally likely picks, four make an alpha exactly 32768, while a colour gets that
        // value from one. The last return halves the draw and so stays within 0 to 32767.
        const int k = pick(rng);
        if (k == 0) return 0;
        if (k == 1) return 32768;
        if (k == 2) return uint16_t(any(rng));
        if (alpha && k < 6) return 32768;
        return uint16_t(any(rng) / 2);
      };
      // The padding grows in steps of two bytes, which shifts the row starts but keeps the 16-bit
      // channels on even offsets.
      const uint32_t rowBytes = uint32_t(size.width) * 8 + uint32_t(pad(rng)) * 2;
      std::vector<uint8_t> bytes(2 + size_t(rowBytes) * size_t(size.height), 0xFF);
      for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) {
          const uint16_t p[4] = {channel(true), channel(false), channel(false), channel(false)};
          std::memcpy(&bytes[2 + size_t(y) * rowBytes + size_t(x) * 8], p, sizeof p);
        }
      const World16View view{bytes.data() + 2, rowBytes, size.width, size.height};
      // The sums are compared before the bytes, so a difference too small to change a rounded byte
      // still fails.
      ASSERT_TRUE(SameBits(GrayCellSums(view, table),
                           reference::CellSums(view, table, kGrayWidth, kGrayHeight, true)))
          << size.width << "x" << size.height << " gamma " << g;
      ASSERT_TRUE(SameBits(ColorCellSums(view, table),
                           reference::CellSums(view, table, kColorWidth, kColorHeight, false)))
          << size.width << "x" << size.height << " gamma " << g;
      const GrayThumbnail gray = reference::Thumbnail(view, table, kGrayWidth, kGrayHeight, true);
      const ColorThumbnail color =
          reference::Thumbnail(view, table, kColorWidth, kColorHeight, false);
      ASSERT_EQ(MakeGrayThumbnail(view, table), gray)
          << size.width << "x" << size.height << " gamma " << g;
      ASSERT_EQ(MakeColorThumbnail(view, table), color)
          << size.width << "x" << size.height << " gamma " << g;
      // The combined call must give the same bytes as the two separate ones.
      const Thumbnails both = MakeThumbnails(view, table);
      ASSERT_EQ(both.gray, gray) << size.width << "x" << size.height << " gamma " << g;
      ASSERT_EQ(both.color, color) << size.width << "x" << size.height << " gamma " << g;
    }
  }
}

}  // namespace
