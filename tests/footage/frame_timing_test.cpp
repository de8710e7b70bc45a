// Frame times onto a constant rate: constant-rate clips keep their frame table (timestamps
// rounded by the container included), variable-rate clips show at each tick the frame on
// screen then, and a container's declarations tell how much of a cut-short file is gone.
#include "footage/frame_timing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmo {
namespace {

// Times of frames at `rate` from `from` on, `count` of them, in units of `timeBase`, rounded
// to the nearest unit as a container stores them.
std::vector<int64_t> AtRate(double from, double rate, int count, Rational timeBase) {
  std::vector<int64_t> pts;
  for (int i = 0; i < count; ++i)
    pts.push_back(std::llround((from + i / rate) * double(timeBase.den) / double(timeBase.num)));
  return pts;
}

std::vector<int64_t> Joined(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A timing whose last frame lasts `lastSeconds`.
FrameTiming Timing(std::vector<int64_t> pts, Rational timeBase, double lastSeconds, Rational baseRate) {
  FrameTiming t;
  t.timeBase = timeBase;
  t.pts = std::move(pts);
  t.end = t.pts.back() + std::llround(lastSeconds * double(timeBase.den) / double(timeBase.num));
  t.baseRate = baseRate;
  return t;
}

constexpr Rational kMp4Base{1, 12288};
constexpr Rational kMilliseconds{1, 1000};

// 24 frames at 24 fps, then 24 at 8 fps (a phone that slowed its recording down).
FrameTiming TwentyFourThenEight(Rational timeBase) {
  return Timing(Joined(AtRate(0, 24, 24, timeBase), AtRate(1, 8, 24, timeBase)), timeBase, 1.0 / 24, {24, 1});
}

// A 24 fps file cut short after frame 40 was stored, before frames 37 to 39 that are shown
// before it.
FrameTiming CutShort() {
  std::vector<int64_t> pts = AtRate(0, 24, 41, kMp4Base);
  pts.erase(pts.begin() + 37, pts.begin() + 40);
  FrameTiming t = Timing(pts, kMp4Base, 1.0 / 24, {24, 1});
  t.declaredFrames = 60;
  t.packetsRead = 38;
  return t;
}

TEST(FrameTiming, ConstantRateClipsKeepTheirFrameTable) {
  struct Case {
    const char* name;
    FrameTiming timing;
    Rational rate;
    bool constant;
  };
  const std::vector<Case> cases = {
      {"24 fps, exact", Timing(AtRate(0, 24, 48, kMp4Base), kMp4Base, 1.0 / 24, {24, 1}), {24, 1}, true},
      {"24 fps in milliseconds", Timing(AtRate(0, 24, 48, kMilliseconds), kMilliseconds, 0.042, {24, 1}), {24, 1}, true},
      {"23.976 fps in milliseconds, late start",
       Timing(AtRate(0.5, 24000.0 / 1001, 300, kMilliseconds), kMilliseconds, 0.042, {24000, 1001}), {24000, 1001}, true},
      {"60 fps in milliseconds", Timing(AtRate(0, 60, 120, kMilliseconds), kMilliseconds, 0.017, {60, 1}), {60, 1}, true},
      {"one frame", Timing({7}, kMilliseconds, 0.04, {25, 1}), {25, 1}, true},
      {"the gaps of a file cut short", CutShort(), {24, 1}, true},
      {"an average lowered by a long last frame, the base rate kept",
       Timing(AtRate(0, 24, 48, kMp4Base), kMp4Base, 1.0, {24, 1}), {235, 10}, true},
      {"24 then 8 fps at the average", TwentyFourThenEight(kMp4Base), {64, 5}, false},
      {"24 then 8 fps at 24", TwentyFourThenEight(kMilliseconds), {24, 1}, false},
      {"a dropped frame",
       Timing(Joined(AtRate(0, 25, 10, kMilliseconds), AtRate(0.44, 25, 10, kMilliseconds)), kMilliseconds, 0.04, {25, 1}),
       {25, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsVariableRate(c.timing, c.rate), !c.constant);
  }
}

TEST(FrameTiming, AVariableRateIsReadAtItsMostCommonInterval) {
  struct Case {
    const char* name;
    FrameTiming timing;
    Rational rate;
  };
  FrameTiming noBase = Timing(Joined(AtRate(0, 25, 30, kMilliseconds), AtRate(1.2, 10, 5, kMilliseconds)),
                              kMilliseconds, 0.1, {0, 1});
  // Mostly 23.976 fps with a few long frames, timestamps in milliseconds.
  FrameTiming ntsc = Timing(Joined(AtRate(0, 24000.0 / 1001, 40, kMilliseconds), AtRate(2, 6, 4, kMilliseconds)),
                            kMilliseconds, 0.042, {24000, 1001});
  const std::vector<Case> cases = {
      {"24 then 8 fps, the base rate agrees", TwentyFourThenEight(kMp4Base), {24, 1}},
      {"the base rate of millisecond timestamps agrees", ntsc, {24000, 1001}},
      {"no base rate: the interval itself", noBase, {25, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rational rate = CommonRate(c.timing);
    EXPECT_EQ(rate.num, c.rate.num);
    EXPECT_EQ(rate.den, c.rate.den);
  }
  // A base rate the frames do not keep is not the reading rate: 8 fps frames are no 90 fps clip.
  FrameTiming wrongBase = TwentyFourThenEight(kMp4Base);
  wrongBase.baseRate = {90, 1};
  EXPECT_EQ(CommonRate(wrongBase).num, 24);
  EXPECT_EQ(CommonRate(wrongBase).den, 1);
}

TEST(FrameTiming, EachTickShowsTheFrameOnScreenThen) {
  for (Rational timeBase : {kMp4Base, kMilliseconds}) {
    SCOPED_TRACE(timeBase.den);
    // 24 + 23 x 3 + 1 ticks: each 8 fps frame on screen for three ticks, the last for its
    // own duration of one.
    const std::vector<int32_t> shown = FramesOnScreen(TwentyFourThenEight(timeBase), {24, 1});
    ASSERT_EQ(shown.size(), 94u);
    for (int32_t k = 0; k < 94; ++k) EXPECT_EQ(shown[size_t(k)], k < 24 ? k : 24 + (k - 24) / 3) << "tick " << k;
  }
  // Constant-rate frames with rounded times fall each on its own tick.
  const std::vector<int32_t> same =
      FramesOnScreen(Timing(AtRate(0, 24000.0 / 1001, 100, kMilliseconds), kMilliseconds, 0.042, {24000, 1001}),
                     {24000, 1001});
  ASSERT_EQ(same.size(), 100u);
  for (int32_t k = 0; k < 100; ++k) EXPECT_EQ(same[size_t(k)], k);
  // 60 fps frames at 24 fps: a frame on screen at no tick's middle is never read.
  const Rational sixtieths{1, 120};
  const std::vector<int32_t> fast = FramesOnScreen(Timing(AtRate(0, 60, 12, sixtieths), sixtieths, 1.0 / 60, {60, 1}), {24, 1});
  EXPECT_EQ(fast, (std::vector<int32_t>{1, 3, 6, 8, 11}));
}

TEST(FrameTiming, FramesCutOffAreWhatTheContainerDeclaresBeyondTheFile) {
  struct Case {
    const char* name;
    int64_t declaredFrames;
    int64_t packetsRead;
    std::optional<double> declaredEndSeconds;
    int64_t cutOff;
    // Where every stream of the file stops, when the stated end is the whole file's.
    std::optional<double> contentEndSeconds = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"a frame count, all there", 48, 48, std::nullopt, 0},
      {"a frame count, half there", 48, 25, std::nullopt, 23},
      {"a frame count below the packets read", 40, 48, std::nullopt, 0},
      {"a duration, all there", 0, 24, 1.0, 0},
      {"a duration rounded up by less than half a frame", 0, 24, 1.015, 0},
      {"a duration, half there", 0, 24, 2.0, 24},
      {"nothing declared", 0, 24, std::nullopt, 0},
      {"the file's duration, sound to its end", 0, 24, 2.0, 0, 2.0},
      {"the file's duration, sound a little past the video", 0, 24, 1.021, 0, 1.021},
      {"the file's duration, every stream stopped at the video's end", 0, 24, 2.0, 24, 1.0},
      {"the file's duration, sound stopped a frame after the video", 0, 24, 2.0, 23, 1.042},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameTiming t = Timing(AtRate(0, 24, 24, kMilliseconds), kMilliseconds, 0.042, {24, 1});
    t.declaredFrames = c.declaredFrames;
    t.packetsRead = c.packetsRead;
    if (c.declaredEndSeconds) t.declaredEnd = std::llround(*c.declaredEndSeconds * 1000);
    if (c.contentEndSeconds) t.contentEnd = std::llround(*c.contentEndSeconds * 1000);
    EXPECT_EQ(FramesCutOff(t, {24, 1}, 24), c.cutOff);
  }
}

TEST(FrameTiming, DamagedTimesAreReadAsTheyAre) {
  // Timestamps no real file has: the frames stay one per tick, nothing is declared missing.
  FrameTiming t = Timing({0, 1, int64_t(1) << 62}, kMilliseconds, 0.04, {25, 1});
  t.declaredEnd = INT64_MAX;
  EXPECT_FALSE(IsVariableRate(t, {25, 1}));
  EXPECT_TRUE(FramesOnScreen(t, {25, 1}).empty());
  EXPECT_EQ(FramesCutOff(t, {25, 1}, 3), 0);
  // Frames hours apart at a high rate: too many ticks to list.
  EXPECT_TRUE(FramesOnScreen(Timing({0, 400LL * 3600 * 1000}, kMilliseconds, 0.04, {25, 1}), {25, 1}).empty());
}

}  // namespace
}  // namespace velmo
