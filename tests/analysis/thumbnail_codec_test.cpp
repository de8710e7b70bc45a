// The coding of a frame's thumbnails in the scratch file: every picture comes back exactly,
// animation-like pictures shrink, noise is kept raw, and damaged records are refused without
// reading past their end.
#include "analysis/thumbnail_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

using namespace speed;

namespace {

// A picture of either thumbnail, `at(x, y, channel)` per byte (channel 0 for gray).
std::vector<uint8_t> Picture(int32_t width, int32_t height, int32_t channels,
                             const std::function<uint8_t(int32_t, int32_t, int32_t)>& at) {
  std::vector<uint8_t> bytes;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < channels; ++c) bytes.push_back(at(x, y, c));
  return bytes;
}

struct Pair {
  GrayThumbnail gray;
  ColorThumbnail color;
};

Pair PairOf(const std::function<uint8_t(int32_t, int32_t, int32_t)>& at) {
  // The colour thumbnail samples the picture at twice the gray's cell size.
  return {Picture(kGrayWidth, kGrayHeight, 1, at),
          Picture(kColorWidth, kColorHeight, 3, [&](int32_t x, int32_t y, int32_t c) { return at(2 * x, 2 * y, c); })};
}

uint8_t Noise(int32_t x, int32_t y, int32_t c) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return uint8_t(h >> 24);
}

// A cel: flat paint with a dark outlined disc, a soft gradient sky and a little grain.
uint8_t Cel(int32_t x, int32_t y, int32_t c) {
  const int32_t dx = x - 160, dy = y - 90, r2 = dx * dx + dy * dy;
  int32_t v = 40 + y / 3 + 30 * c;
  if (r2 < 50 * 50) v = 200 - 40 * c;
  if (r2 >= 48 * 48 && r2 < 52 * 52) v = 10;
  return uint8_t(v + (Noise(x, y, c) % 3) - 1);
}

struct Case {
  const char* what;
  std::function<uint8_t(int32_t, int32_t, int32_t)> at;
  double mostOfRaw;  // the record's size at most this share of the raw thumbnails; 1: kept raw
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"black", [](int32_t, int32_t, int32_t) { return uint8_t(0); }, 0.07},
      {"white", [](int32_t, int32_t, int32_t) { return uint8_t(255); }, 0.07},
      {"horizontal ramp", [](int32_t x, int32_t, int32_t c) { return uint8_t(x + 50 * c); }, 0.20},
      {"vertical ramp wrapping round", [](int32_t, int32_t y, int32_t) { return uint8_t(y * 3); }, 0.50},
      {"cel", Cel, 0.45},
      {"checks of 0 and 255", [](int32_t x, int32_t y, int32_t) { return uint8_t(((x + y) % 2) * 255); }, 0.35},
      {"noise", Noise, 1.0},
  };
  return cases;
}

TEST(ThumbnailCodec, EveryPictureComesBackExactlyAnimationShrinksNoiseIsKeptRaw) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Pair in = PairOf(c.at);
    const std::vector<uint8_t> record = EncodeThumbnails(in.gray, in.color);
    if (c.mostOfRaw == 1.0) {
      EXPECT_EQ(record.size(), 1 + kThumbnailBytesPerFrame);
    } else {
      EXPECT_LE(double(record.size()), c.mostOfRaw * double(kThumbnailBytesPerFrame));
    }
    Pair out;
    ASSERT_TRUE(DecodeThumbnails(record.data(), record.size(), out.gray, out.color));
    EXPECT_EQ(out.gray, in.gray);
    EXPECT_EQ(out.color, in.color);
  }
}

TEST(ThumbnailCodec, RandomPicturesOfEveryResidualSizeComeBack) {
  // Pictures whose neighbours differ by up to 2^b, for every width the packing has.
  std::mt19937 random(7);
  for (int32_t bits = 0; bits <= 8; ++bits) {
    SCOPED_TRACE(bits);
    Pair in;
    in.gray.resize(kGraySize);
    in.color.resize(kColorSize);
    uint8_t v = 0;
    for (auto* list : {&in.gray, &in.color}) {
      for (uint8_t& byte : *list) {
        v = uint8_t(v + (random() & ((1u << bits) - 1)));
        byte = v;
      }
    }
    const std::vector<uint8_t> record = EncodeThumbnails(in.gray, in.color);
    Pair out;
    ASSERT_TRUE(DecodeThumbnails(record.data(), record.size(), out.gray, out.color));
    EXPECT_EQ(out.gray, in.gray);
    EXPECT_EQ(out.color, in.color);
  }
}

TEST(ThumbnailCodec, DamagedRecordsAreRefused) {
  for (const auto& at : {std::function<uint8_t(int32_t, int32_t, int32_t)>(Cel), std::function<uint8_t(int32_t, int32_t, int32_t)>(Noise)}) {
    const Pair in = PairOf(at);
    const std::vector<uint8_t> record = EncodeThumbnails(in.gray, in.color);
    Pair out;
    // Cut short anywhere (a copy of just those bytes, so that a read past them is a fault
    // under the sanitizers), or with a byte too many.
    for (size_t size = 0; size < record.size(); size += (size < 64 ? 1 : 997)) {
      const std::vector<uint8_t> cut(record.begin(), record.begin() + std::ptrdiff_t(size));
      EXPECT_FALSE(DecodeThumbnails(cut.data(), cut.size(), out.gray, out.color)) << size;
    }
    std::vector<uint8_t> longer = record;
    longer.push_back(0);
    EXPECT_FALSE(DecodeThumbnails(longer.data(), longer.size(), out.gray, out.color));
    std::vector<uint8_t> unknown = record;
    unknown[0] = 7;
    EXPECT_FALSE(DecodeThumbnails(unknown.data(), unknown.size(), out.gray, out.color));
  }
  // A width above eight bits.
  const Pair cel = PairOf(Cel);
  std::vector<uint8_t> wide = EncodeThumbnails(cel.gray, cel.color);
  ASSERT_EQ(wide[0], 1);
  wide[1] = uint8_t((wide[1] & 0xF0) | 0x9);
  Pair out;
  EXPECT_FALSE(DecodeThumbnails(wide.data(), wide.size(), out.gray, out.color));
}

}  // namespace
