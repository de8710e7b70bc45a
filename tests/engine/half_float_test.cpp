/*
 * Checks the two conversions between 32-bit floats and 16-bit halves from three sides. A table
 * pins chosen narrowings with their rounding and limits, a full sweep compares widening with the
 * compiler's _Float16, and a second sweep sends normal halves through both conversions. The sweeps
 * cover the whole 16-bit range, so they need no sampling.
 */
#include "engine/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace speed;

namespace {

TEST(FloatToHalf, NarrowsKnownValues) {
  struct Case {
    float value;
    uint16_t half;
  };
  const Case cases[] = {
      {1.0f, 0x3C00},
      {0.5f, 0x3800},
      {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},                       // rounds up into infinity
      {0.00001f, 0x0000},                       // below 2^-14: flushed
      {-0.0f, 0x8000},
      {1.0f + 1.0f / 2048.0f, 0x3C01},          // halfway rounds away from zero
      {-(1.0f + 1.0f / 2048.0f), 0xBC01},
      {1.0f + 3.0f / 4096.0f, 0x3C01},          // above halfway rounds up
      {1.0f + 1.0f / 4096.0f, 0x3C00},          // below halfway rounds down
      {0.000061035156f, 0x0400},                // 2^-14, the smallest normal half
      {0.00006103515f, 0x0000},                 // just below it
      {-2.0f, 0xC000},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {std::numeric_limits<float>::quiet_NaN(), 0x7C00},
      {1.0e10f, 0x7C00},
      {0.25f, 0x3400},
      {2047.0f / 2048.0f * 2.0f, 0x3FFF},       // largest half below 2
      {2.0f - 1.0f / 2048.0f, 0x4000},          // halfway to 2 carries into the exponent
  };
  for (const Case& c : cases) {
    // The comparison is between bit patterns, so -0.0 must give 0x8000; compared as floats, it
    // would also pass as 0x0000.
    EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
  }
}

TEST(HalfToFloat, WidensEveryHalfLikeTheCompiler) {
  // The counter is wider than a half because a uint16_t would wrap from 0xFFFF to 0 and never end
  // the loop.
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const _Float16 reference = std::bit_cast<_Float16>(static_cast<uint16_t>(h));
    const float expected = static_cast<float>(reference);
    const float widened = HalfToFloat(static_cast<uint16_t>(h));
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(widened)) << std::hex << h;
      // A NaN's payload is left open, but its sign must move from bit 15 to bit 31.
      EXPECT_EQ(std::bit_cast<uint32_t>(widened) >> 31, h >> 15) << std::hex << h;
    } else {
      EXPECT_EQ(std::bit_cast<uint32_t>(widened), std::bit_cast<uint32_t>(expected))
          << std::hex << h;
    }
  }
}

TEST(FloatToHalf, RoundTripsEveryNormalHalf) {
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const uint32_t exponent = (h >> 10) & 0x1F;
    // Exponent 0 also holds both zeros, so they are skipped here too.
    if (exponent == 0 || exponent == 0x1F) continue;  // subnormals flush, NaNs saturate
    EXPECT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
  }
}

}  // namespace
