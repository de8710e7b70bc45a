#include "common/host_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace speed;

namespace {

constexpr int64_t kMax = INT32_MAX;

// value/scale as an exact fraction compared with a fitted time: <0, 0 or >0.
int CompareExact(int64_t value, uint64_t scale, const A_Time& t) {
  const __int128 lhs = __int128(value) * __int128(t.scale);
  const __int128 rhs = __int128(t.value) * __int128(scale);
  return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
}

TEST(FitTime, KeepsTimesThatFitAndReducesOrRescalesTheOthers) {
  struct Case {
    int64_t value;
    uint64_t scale;
    A_long wantValue;
    A_u_long wantScale;
  };
  const Case cases[] = {
      {10260, 24000, 10260, 24000},                // fits: unchanged, not reduced
      {2000000, 1000000, 2000000, 1000000},        // reducible but fits: unchanged
      {kMax, 1000000, A_long(kMax), 1000000},      // the last value that fits
      {-5, 7, -5, 7},                              // negative times too
      {2400250000, 1000000, 9601, 4},              // 2400.25 s: exact once reduced
      {int64_t(86400) * 1000000, 1000000, 86400, 1},
      {int64_t(2589408) * 1001, 30000, 53999946, 625},      // a day of 29.97 fps, reduced
      {int64_t(2589407) * 1001, 30000, 2147469024, 24855},  // the frame before: rescaled
      {10, uint64_t(1) << 33, 5, 4294967295u},     // a scale beyond 32 bits
  };
  for (const Case& c : cases) {
    const std::optional<A_Time> t = FitTime(c.value, c.scale);
    ASSERT_TRUE(t) << c.value << "/" << c.scale;
    EXPECT_EQ(t->value, c.wantValue) << c.value << "/" << c.scale;
    EXPECT_EQ(t->scale, c.wantScale) << c.value << "/" << c.scale;
  }
}

TEST(FitTime, ARescaledTimeIsTheFirstTickAtOrAfterTheExactTime) {
  // Whole-microsecond times up to a day and a half, and frame starts of awkward rates.
  for (int64_t value = int64_t(kMax) + 1; value < int64_t(130000) * 1000000; value = value * 9 / 7 + 12345) {
    for (const uint64_t scale : {uint64_t(1000000), uint64_t(30000), uint64_t(24000000), uint64_t(999983)}) {
      const std::optional<A_Time> t = FitTime(value, scale);
      if (value / int64_t(scale) >= kMax) {
        EXPECT_FALSE(t);
        continue;
      }
      ASSERT_TRUE(t) << value << "/" << scale;
      EXPECT_LE(CompareExact(value, scale, *t), 0) << value << "/" << scale;
      // Less than one tick later.
      const A_Time before{t->value - 1, t->scale};
      EXPECT_GT(CompareExact(value, scale, before), 0) << value << "/" << scale;
      // Inexact times up to 24 hours keep ticks under 41 microseconds.
      if (CompareExact(value, scale, *t) != 0 && double(value) / double(scale) <= 86400.0) {
        EXPECT_GE(t->scale, 24855u) << value << "/" << scale;
      }
    }
  }
}

TEST(FitTime, NoHostTimeForAZeroScaleOrBeyondAnyScale) {
  EXPECT_FALSE(FitTime(1, 0));
  EXPECT_FALSE(FitTime(int64_t(1) << 40, 1));
  EXPECT_FALSE(FitTime(-(int64_t(1) << 40), 3));
  EXPECT_FALSE(FitTimeAndStep(0, 1, 0));
}

TEST(FitTimeAndStep, SharesOneScaleAndKeepsTheStepExactWhileItCan) {
  // An output frame of 29.97 fps footage in a base 1,000 times finer than the composition's.
  const int64_t step = 1001 * 1000;
  const uint64_t scale = 30000 * 1000;
  struct Case {
    int64_t frame;
    TimeAndStep want;
  };
  const Case cases[] = {
      {2000, {2000 * 1001000, 1001000, 30000000}},           // fits: unchanged
      {2000000, {2000000 * 1001, 1001, 30000}},              // 18.5 h: exact once reduced
      {2589408, {2147469853, 829, 24855}},                   // 24 h: rescaled, step rounded
  };
  for (const Case& c : cases) {
    const std::optional<TimeAndStep> t = FitTimeAndStep(c.frame * step, step, scale);
    ASSERT_TRUE(t) << c.frame;
    EXPECT_EQ(t->time, c.want.time) << c.frame;
    EXPECT_EQ(t->step, c.want.step) << c.frame;
    EXPECT_EQ(t->scale, c.want.scale) << c.frame;
    // The time never falls before the frame's start, so the frame shown is the frame meant.
    EXPECT_EQ(int64_t(std::floor(double(t->time) / double(t->scale) * 30000.0 / 1001.0 + 1e-9)), c.frame);
  }
  // A step too small for the coarser scale still moves.
  const std::optional<TimeAndStep> tiny = FitTimeAndStep(int64_t(1) << 40, 1, 1000000);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->step, 1);
}

}  // namespace
