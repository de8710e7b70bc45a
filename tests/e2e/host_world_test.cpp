// The host's worlds of a decoded frame at downsample d: each pixel the double mean of its
// d x d block (partial blocks at the edges average what they have), converted and rounded
// once. Pins the values for d = 1, 2, 3 and 4 on odd sizes, in all three world types.
#include "core/host_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace velmo {
namespace {

DecodedFrame RandomFrame16(int32_t w, int32_t h, uint32_t seed) {
  DecodedFrame f;
  f.width = w;
  f.height = h;
  std::mt19937 rng(seed);
  f.rgba16.resize(size_t(w) * size_t(h) * 4);
  for (auto& v : f.rgba16) v = uint16_t(rng() & 0xffff);
  return f;
}

DecodedFrame RandomFrameF(int32_t w, int32_t h, uint32_t seed) {
  DecodedFrame f;
  f.width = w;
  f.height = h;
  f.isFloat = true;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-0.25f, 1.25f);
  f.rgbaF.resize(size_t(w) * size_t(h) * 4);
  for (auto& v : f.rgbaF) v = value(rng);
  f.rgbaF[5] = std::numeric_limits<float>::quiet_NaN();
  return f;
}

// The block mean of channel c (R, G, B, A) of world pixel (ox, oy).
double BlockMean(const DecodedFrame& f, int32_t ox, int32_t oy, int32_t d, int c) {
  double sum = 0;
  int n = 0;
  for (int32_t y = oy * d; y < std::min(f.height, oy * d + d); ++y) {
    for (int32_t x = ox * d; x < std::min(f.width, ox * d + d); ++x, ++n) {
      const size_t at = (size_t(y) * size_t(f.width) + size_t(x)) * 4 + size_t(c);
      sum += f.isFloat ? double(f.rgbaF[at]) : double(f.rgba16[at]);
    }
  }
  return sum / n;
}

double Clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Channel c of world pixel (x, y) as the world stores it, widened to double.
double WorldChannel(const HostWorld& w, int32_t x, int32_t y, int c) {
  const int argb = c == 3 ? 0 : c + 1;
  switch (w.type()) {
    case AEGP_WorldType_16: {
      const auto& p = reinterpret_cast<const PF_Pixel16*>(w.Row(y))[x];
      const uint16_t v[4] = {p.alpha, p.red, p.green, p.blue};
      return v[argb];
    }
    case AEGP_WorldType_32: {
      const auto& p = reinterpret_cast<const PF_PixelFloat*>(w.Row(y))[x];
      const float v[4] = {p.alpha, p.red, p.green, p.blue};
      return v[argb];
    }
    default: {
      const auto& p = reinterpret_cast<const PF_Pixel8*>(w.Row(y))[x];
      const uint8_t v[4] = {p.alpha, p.red, p.green, p.blue};
      return v[argb];
    }
  }
}

double Expected(const DecodedFrame& f, AEGP_WorldType type, double mean) {
  if (f.isFloat) {
    switch (type) {
      case AEGP_WorldType_16: return double(std::lround(Clamp01(mean) * 32768.0));
      case AEGP_WorldType_32: return double(float(mean));
      default: return double(std::lround(Clamp01(mean) * 255.0));
    }
  }
  switch (type) {
    case AEGP_WorldType_16: return double(std::lround(mean * 32768.0 / 65535.0));
    case AEGP_WorldType_32: return double(float(mean / 65535.0));
    default: return double(std::lround(mean * 255.0 / 65535.0));
  }
}

TEST(MakeWorld, EveryPixelIsTheRoundedBlockMeanOnOddSizes) {
  const DecodedFrame frames[] = {RandomFrame16(7, 5, 1), RandomFrame16(13, 11, 2), RandomFrameF(7, 5, 3)};
  for (const DecodedFrame& f : frames) {
    for (AEGP_WorldType type : {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32}) {
      for (int32_t d : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) + (f.isFloat ? " float" : " 16-bit") +
                     ", world type " + std::to_string(type) + ", d " + std::to_string(d));
        const auto world = MakeWorld(f, type, d);
        ASSERT_EQ(world->width(), (f.width + d - 1) / d);
        ASSERT_EQ(world->height(), (f.height + d - 1) / d);
        EXPECT_GT(world->rowBytes(), size_t(world->width()) * HostWorld::PixelBytes(type));
        for (int32_t y = 0; y < world->height(); ++y) {
          for (int32_t x = 0; x < world->width(); ++x) {
            for (int c = 0; c < 4; ++c) {
              const double want = Expected(f, type, BlockMean(f, x, y, d, c));
              const double got = WorldChannel(*world, x, y, c);
              if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << x << "," << y << " channel " << c;
              } else {
                EXPECT_EQ(got, want) << x << "," << y << " channel " << c;
              }
            }
          }
        }
      }
    }
  }
}

TEST(MakeWorld, EveryMeanOfAFullBlockRoundsOnce) {
  // Every block sum s from 0 to n * 65535 for n = d * d, three sums to a block (R, G, B),
  // spread over the block's pixels; each must give exactly the converted mean s / n.
  for (int32_t d : {1, 2, 3, 4}) {
    const int64_t n = int64_t(d) * d, sums = n * 65535 + 1;
    const int32_t blocks = int32_t((sums + 2) / 3);
    DecodedFrame f;
    f.width = blocks * d;
    f.height = d;
    f.rgba16.resize(size_t(f.width) * size_t(f.height) * 4);
    for (int32_t b = 0; b < blocks; ++b) {
      for (int32_t j = 0; j < n; ++j) {
        const size_t at = (size_t(j / d) * size_t(f.width) + size_t(b) * size_t(d) + size_t(j % d)) * 4;
        for (int c = 0; c < 3; ++c) {
          const int64_t s = std::min<int64_t>(3 * int64_t(b) + c, sums - 1);
          f.rgba16[at + size_t(c)] = uint16_t(s / n + (j < s % n ? 1 : 0));
        }
        f.rgba16[at + 3] = 65535;
      }
    }
    for (AEGP_WorldType type : {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32}) {
      SCOPED_TRACE("d " + std::to_string(d) + ", world type " + std::to_string(type));
      const auto world = MakeWorld(f, type, d);
      int wrong = 0;
      for (int32_t b = 0; b < blocks; ++b) {
        for (int c = 0; c < 3; ++c) {
          const int64_t s = std::min<int64_t>(3 * int64_t(b) + c, sums - 1);
          const double want = Expected(f, type, double(s) / double(n));
          if (WorldChannel(*world, b, 0, c) != want && ++wrong <= 3)
            ADD_FAILURE() << "sum " << s << ": " << WorldChannel(*world, b, 0, c) << ", want " << want;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Rows of a packed 16-bit frame, handed out on request as a reader's planar pictures are.
class RowsOnRequest : public PlanarPicture {
 public:
  explicit RowsOnRequest(DecodedFrame packed) : packed_(std::move(packed)) {}
  void ConvertRows(int32_t rowBegin, int32_t rowEnd, uint16_t* out) const override {
    packed_.Rows16(rowBegin, rowEnd, out);
  }
  size_t Bytes() const override { return packed_.Bytes(); }

 private:
  DecodedFrame packed_;
};

TEST(MakeWorld, PlanarFramesGiveTheWorldsOfTheirPackedPixels) {
  const DecodedFrame packed = RandomFrame16(13, 11, 4);
  DecodedFrame planar;
  planar.width = packed.width;
  planar.height = packed.height;
  planar.planar = std::make_shared<RowsOnRequest>(packed);
  EXPECT_EQ(planar.Rgba16(), packed.rgba16);
  for (AEGP_WorldType type : {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32}) {
    for (int32_t d : {1, 2, 3, 5}) {
      const auto a = MakeWorld(packed, type, d), b = MakeWorld(planar, type, d);
      ASSERT_EQ(a->rowBytes(), b->rowBytes());
      for (int32_t y = 0; y < a->height(); ++y)
        EXPECT_EQ(std::memcmp(a->Row(y), b->Row(y), size_t(a->width()) * HostWorld::PixelBytes(type)), 0)
            << "type " << type << ", d " << d << ", row " << y;
    }
  }
}

// An opaque planar picture that also sums its rows per channel, as the video reader's do.
class OpaqueRowsWithSums : public RowsOnRequest {
 public:
  explicit OpaqueRowsWithSums(DecodedFrame packed) : RowsOnRequest(packed), packed_(std::move(packed)) {}
  bool SumRowPlanes(int32_t rowBegin, int32_t rowEnd, uint32_t* planes) const override {
    const size_t w = size_t(packed_.width);
    std::fill(planes, planes + 3 * w, 0u);
    for (int32_t y = rowBegin; y < rowEnd; ++y)
      for (size_t x = 0; x < w; ++x)
        for (size_t c = 0; c < 3; ++c) planes[c * w + x] += packed_.rgba16[(size_t(y) * w + x) * 4 + c];
    return true;
  }

 private:
  DecodedFrame packed_;
};

TEST(MakeWorld, PlanarFramesSummedPerChannelGiveTheWorldsOfTheirPackedPixels) {
  // Widths with many blocks of sixteen for every d and a partial block at the end.
  for (int32_t width : {101, 263}) {
    DecodedFrame packed = RandomFrame16(width, 19, uint32_t(width));
    for (size_t i = 3; i < packed.rgba16.size(); i += 4) packed.rgba16[i] = 65535;
    DecodedFrame planar;
    planar.width = packed.width;
    planar.height = packed.height;
    planar.planar = std::make_shared<OpaqueRowsWithSums>(packed);
    for (AEGP_WorldType type : {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32}) {
      for (int32_t d = 2; d <= 10; ++d) {
        const auto a = MakeWorld(packed, type, d), b = MakeWorld(planar, type, d);
        for (int32_t y = 0; y < a->height(); ++y)
          EXPECT_EQ(std::memcmp(a->Row(y), b->Row(y), size_t(a->width()) * HostWorld::PixelBytes(type)), 0)
              << "width " << width << ", type " << type << ", d " << d << ", row " << y;
      }
    }
  }
}

TEST(MakeWorld, KnownBlocksGiveKnownValues) {
  // One 2 x 2 block per case, the same value in R, G, B and A.
  struct Case {
    uint16_t v[4];
    int want8;
    int want16;
    float wantF;
  };
  const Case cases[] = {
      {{0, 65535, 65535, 65535}, 191, 24576, 0.75f},          // mean 49151.25
      {{128, 129, 128, 129}, 1, 64, float(128.5 / 65535.0)},  // 8-bit half rounds up
      {{65535, 65535, 65535, 65535}, 255, 32768, 1.0f},
      {{0, 0, 0, 1}, 0, 0, float(0.25 / 65535.0)},
  };
  for (const Case& c : cases) {
    DecodedFrame f;
    f.width = 2;
    f.height = 2;
    for (uint16_t v : c.v) f.rgba16.insert(f.rgba16.end(), {v, v, v, v});
    const auto w8 = MakeWorld(f, AEGP_WorldType_8, 2);
    const auto w16 = MakeWorld(f, AEGP_WorldType_16, 2);
    const auto wf = MakeWorld(f, AEGP_WorldType_32, 2);
    ASSERT_EQ(w8->width(), 1);
    EXPECT_EQ(WorldChannel(*w8, 0, 0, 0), c.want8) << c.v[0] << " " << c.v[1];
    EXPECT_EQ(WorldChannel(*w16, 0, 0, 1), c.want16) << c.v[0] << " " << c.v[1];
    EXPECT_EQ(WorldChannel(*wf, 0, 0, 3), double(c.wantF)) << c.v[0] << " " << c.v[1];
  }
}

}  // namespace
}  // namespace velmo
