/*
 * Tests DescribeSource, which finds the item behind the effect's layer and reports its size, frame
 * duration, frame count, the source position at the current time and the speed. The fixture gives
 * the host a small footage project and the module state a plug-in id, and a test changes the
 * project or the suites before it calls Describe. Results are checked both in the SourceInfo and
 * in the log lines, whose exact text is part of the expectation. After each test no suite, stream,
 * stream value or profile may be left open.
 */
#include <gtest/gtest.h>

#include "common/log_sink.h"
#include "core/host.h"
#include "host/module_state.h"
#include "host/source.h"
#include "support/footage.h"
#include "support/temp_dir.h"

using namespace speed;

namespace {

using testing_support::MakeFlatFootage;

class DescribeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a plug-in id the description fails as if a suite were missing; the "not registered"
    // case below relies on that.
    state.pluginId.store(velmo::Host::kPluginId);
    UseFootage(MakeFlatFootage(48, 64, 36));
  }
  void TearDown() override {
    EXPECT_EQ(host.suites().Outstanding(), 0);
    EXPECT_EQ(host.aegp().LiveStreams(), 0);
    EXPECT_EQ(host.aegp().LiveStreamValues(), 0);
    EXPECT_EQ(host.aegp().LiveProfiles(), 0);
  }
  // Replaces the whole project, so changes to the layer or its items must come after this call,
  // and references into the old project must not be used again.
  void UseFootage(std::shared_ptr<velmo::Footage> footage, double conformFps = 0) {
    host.project() = velmo::ProjectForFootage(std::move(footage), conformFps);
  }
  velmo::Layer& EffectLayer() { return *host.project().EffectLayer(); }

  // Describes the source at layer time current/scale with the given step.
  bool Describe(SourceInfo& info, A_long current = 0, A_long step = 1, A_u_long scale = 24) {
    velmo::Host::ScopedCall call(host, {current, step, scale});
    return DescribeSource(state, call.in(), info);
  }
  // The log without the working-space lines, which every description may add.
  std::vector<std::string> SourceLines() const {
    std::vector<std::string> out;
    for (const auto& l : log.Messages()) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      if (l.rfind("working space", 0) != 0) out.push_back(l);
    }
    return out;
  }

  testing_support::TempDir tmp;
  // The log is declared before the state because the state is built with it; members are
  // constructed in this order and destroyed in reverse.
  MemoryLog log;
  ModuleState state{log};
  velmo::Host host;
};

TEST_F(DescribeSourceTest, DescribesAFootageItemAndTheLayerPosition) {
  UseFootage(MakeFlatFootage(240, 64, 36, {24000, 1001}));
  SourceInfo info;
  // Time 10010/24000 s at 24000/1001 frames per second is source frame 10, and a step of
  // 1001/24000 s is one source frame, so the speed is 1.
  ASSERT_TRUE(Describe(info, 1001 * 10, 1001, 24000));
  EXPECT_EQ(info.itemId, 1);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 36);
  // 1001/24000 s is 41,708.33 microseconds, reported as a whole number of them.
  EXPECT_EQ(info.frameDuration.value, 41708);
  EXPECT_EQ(info.frameDuration.scale, 1000000u);
  EXPECT_EQ(info.frameCount, 240);
  EXPECT_NEAR(info.sourcePosition, 10.0, 1e-3);
  EXPECT_NEAR(info.speed, 1.0, 1e-4);
  EXPECT_EQ(SourceLines(),
            std::vector<std::string>{"source 1: 240 frames at 23.976 fps, 64x36, remap off, 1.000 source frames per frame"});
}

TEST_F(DescribeSourceTest, PositionsInLongNtscFootageStayOnWholeFrames) {
  // 1001/30000 s is 33,366.67 microseconds; measured with the whole-microsecond duration,
  // output frame 11,000 would fall a tenth of a frame short of source frame 11,000.
  struct Case {
    velmo::Rational rate;
    int64_t frame;
  };
  // Frame 11,000 at 30000/1001 lies at 11,011,000/30000 s, about 367 s in. Frame 11,999 is the
  // last of the 12,000, counted from 0. Frames of 2x2 pixels keep such long footage small.
  for (const Case& c : {Case{{30000, 1001}, 11000}, Case{{24000, 1001}, 11000}, Case{{60000, 1001}, 11999}}) {
    UseFootage(MakeFlatFootage(12000, 2, 2, c.rate));
    SourceInfo info;
    ASSERT_TRUE(Describe(info, A_long(c.frame * 1001), 1001, A_u_long(c.rate.num)));
    EXPECT_NEAR(info.sourcePosition, double(c.frame), 1e-6) << c.rate.num;
    EXPECT_NEAR(info.speed, 1.0, 1e-9) << c.rate.num;
  }
}

TEST_F(DescribeSourceTest, DescribesACompositionSource) {
  velmo::Project& p = host.project();
  p.AddComp(3, 64, 36, {1, 30}, {10, 1});  // a 10-second composition at 30 fps
  p.Find(3)->layers.push_back({1, 1.0, false, {}});
  EffectLayer().sourceItem = 3;
  SourceInfo info;
  // 2/24 s at 30 fps is position 2.5, which is not rounded to a frame. One step of 1/24 s covers
  // 30/24 = 1.25 source frames.
  ASSERT_TRUE(Describe(info, 2, 1, 24));
  EXPECT_EQ(info.itemId, 3);
  EXPECT_EQ(info.frameDuration.value, 1);
  EXPECT_EQ(info.frameDuration.scale, 30u);
  EXPECT_EQ(info.frameCount, 300);
  EXPECT_NEAR(info.sourcePosition, 2.5, 1e-9);
  EXPECT_NEAR(info.speed, 1.25, 1e-9);
}

// The count is the item's duration times its frame rate, rounded. At 24 fps, 0.01 s gives 0.24,
// which rounds to 0 and is raised to 1; 10 s gives 240.
TEST_F(DescribeSourceTest, FrameCountRoundsAndIsAtLeastOne) {
  velmo::Project& p = host.project();
  // A copy keeps the footage and its rate, so only the id and the duration differ.
  velmo::Item tiny = *p.Find(1);
  tiny.id = 9;
  tiny.duration = {1, 100};  // shorter than half a frame
  p.AddItem(tiny);
  EffectLayer().sourceItem = 9;
  SourceInfo info;
  ASSERT_TRUE(Describe(info));
  EXPECT_EQ(info.frameCount, 1);

  velmo::Item tenSeconds = tiny;
  tenSeconds.id = 10;
  tenSeconds.duration = {10, 1};
  p.AddItem(tenSeconds);
  EffectLayer().sourceItem = 10;
  ASSERT_TRUE(Describe(info));
  EXPECT_EQ(info.frameCount, 240);
}

struct FailureCase {
  const char* name;
  std::function<void(velmo::Host&)> setUp;
  const char* line;
};

// Each case breaks one thing and expects exactly one log line besides the working-space ones. When
// something needed is absent, that line shows 1 or 0 for each suite and the plug-in id after
// "aegp". The stream suite has no case here because a description can do without it.
TEST_F(DescribeSourceTest, EachFailureWritesItsLineAndFails) {
  auto missing = [](const char* suite) {
    // The name is captured by value, since the returned function runs after this lambda has ended.
    return [suite](velmo::Host& h) { h.suites().SetMissing(suite); };
  };
  const FailureCase cases[] = {
      {"pf interface", missing(kAEGPPFInterfaceSuite), "source: a suite is missing (pf 0 ls 1 is 1 cs 1 fs 1 ss 1 aegp 7)"},
      {"layer", missing(kAEGPLayerSuite), "source: a suite is missing (pf 1 ls 0 is 1 cs 1 fs 1 ss 1 aegp 7)"},
      {"item", missing(kAEGPItemSuite), "source: a suite is missing (pf 1 ls 1 is 0 cs 1 fs 1 ss 1 aegp 7)"},
      {"comp", missing(kAEGPCompSuite), "source: a suite is missing (pf 1 ls 1 is 1 cs 0 fs 1 ss 1 aegp 7)"},
      {"footage", missing(kAEGPFootageSuite), "source: a suite is missing (pf 1 ls 1 is 1 cs 1 fs 0 ss 1 aegp 7)"},
      {"not registered", [this](velmo::Host&) { state.pluginId.store(0); }, "source: a suite is missing (pf 1 ls 1 is 1 cs 1 fs 1 ss 1 aegp 0)"},
      {"no layer", [](velmo::Host& h) { h.project().effectLayer = -1; }, "source: no layer"},
      {"no source item", [](velmo::Host& h) { h.project().EffectLayer()->sourceItem = 0; }, "source: layer has no source item"},
      {"solid", [](velmo::Host& h) {
         velmo::Item solid;
         solid.id = 5;
         solid.type = AEGP_ItemType_SOLID;
         h.project().AddItem(solid);
         h.project().EffectLayer()->sourceItem = 5;
       }, "source: item type 3 is not a comp or footage"},
      {"no frame rate", [](velmo::Host& h) {
         h.project() = velmo::ProjectForFootage(MakeFlatFootage(4, 8, 8, {0, 1}));
       }, "source: footage has no frame rate"},
      {"comp without frame duration", [](velmo::Host& h) {
         h.project().AddComp(6, 8, 8, {0, 24}, {1, 1});
         h.project().EffectLayer()->sourceItem = 6;
       }, "source: bad frame duration 0/24"},
  };
  for (const FailureCase& c : cases) {
    log.Clear();
    // A new host for each case, so a suite marked missing does not stay missing for the next. The
    // plug-in id lives in the shared state and is set again below, because one case clears it.
    velmo::Host fresh;
    state.pluginId.store(velmo::Host::kPluginId);
    fresh.project() = velmo::ProjectForFootage(MakeFlatFootage(4, 8, 8));
    // The case runs after the default project is in place, so its change is not overwritten, and
    // before the call is opened.
    c.setUp(fresh);
    SourceInfo info;
    velmo::Host::ScopedCall call(fresh, {0, 1, 24});
    EXPECT_FALSE(DescribeSource(state, call.in(), info)) << c.name;
    EXPECT_EQ(SourceLines(), std::vector<std::string>{c.line}) << c.name;
    // Suites taken before the failure must be given back on these early exits too.
    EXPECT_EQ(fresh.suites().Outstanding(), 0) << c.name;
  }
}

TEST_F(DescribeSourceTest, SpeedFollowsTheTimeStepAndTimeRemapping) {
  SourceInfo info;
  ASSERT_TRUE(Describe(info, 12, 0, 24));  // a still request
  // A step of 0 gives no distance to measure, so the speed is taken as 1, not 0.
  EXPECT_EQ(info.speed, 1.0);
  EXPECT_NEAR(info.sourcePosition, 12.0, 1e-3);  // 1/24 s is 41,667 whole microseconds

  // The speed has no sign: a step of -2/24 s gives 2.
  ASSERT_TRUE(Describe(info, 12, -2, 24));  // backwards at twice the speed
  EXPECT_NEAR(info.speed, 2.0, 1e-4);

  EffectLayer().timeRemapping = true;
  // Both keys hold 0.5 s, which is source frame 12 at 24 fps. The source does not move during the
  // step, so the speed is exactly 0, unlike the still request above.
  EffectLayer().remapKeys = {{0.0, 0.5}, {2.0, 0.5}};  // holds source time 0.5 s
  ASSERT_TRUE(Describe(info, 12, 1, 24));
  EXPECT_NEAR(info.sourcePosition, 12.0, 1e-3);
  EXPECT_EQ(info.speed, 0.0);

  // At 6/24 s the remap gives 0.5 s, so frame 12. The next 1/24 s of layer time covers 2/24 s of
  // source, hence a speed of 2.
  EffectLayer().remapKeys = {{0.0, 0.0}, {1.0, 2.0}};  // twice the speed
  ASSERT_TRUE(Describe(info, 6, 1, 24));
  EXPECT_NEAR(info.sourcePosition, 12.0, 1e-3);
  EXPECT_NEAR(info.speed, 2.0, 1e-3);
}

TEST_F(DescribeSourceTest, TimeRemapWithoutStreamSuiteUsesLayerTime) {
  EffectLayer().timeRemapping = true;
  // The keys hold source time 1 s, which would be frame 24. Position 6 below therefore shows that
  // layer time, 6/24 s, was used instead.
  EffectLayer().remapKeys = {{0.0, 1.0}, {2.0, 1.0}};
  host.suites().SetMissing(kAEGPStreamSuite);
  SourceInfo info;
  ASSERT_TRUE(Describe(info, 6, 1, 24));
  EXPECT_NEAR(info.sourcePosition, 6.0, 1e-3);
  const auto lines = SourceLines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "source: Time Remap is on but the stream suite is missing; using layer time");
}

TEST_F(DescribeSourceTest, WorkingSpaceSetsTheAnalysisGammaAndLogsOnChange) {
  struct Step {
    float workingGamma;
    float expected;
    const char* line;  // null: nothing logged
  };
  // The order matters, since each step is compared with the state the one before left. Going from
  // 2.2 to 1.8 logs nothing because both count as gamma encoded and the analysis gamma stays 1;
  // only the change to linear light and the change back are logged.
  const Step steps[] = {
      {2.2f, 1.0f, "working space: approx gamma 2.20 -> gamma encoded"},  // first equal value
      {1.8f, 1.0f, nullptr},
      {1.0f, 2.2f, "working space: approx gamma 1.00 -> linear light, analysing at gamma 2.2"},
      {1.0f, 2.2f, nullptr},
      {2.2f, 1.0f, "working space: approx gamma 2.20 -> gamma encoded"},
  };
  for (const Step& s : steps) {
    log.Clear();
    host.project().workingSpaceGamma = s.workingGamma;
    SourceInfo info;
    ASSERT_TRUE(Describe(info));
    EXPECT_EQ(state.analysisGamma.load(), s.expected);
    std::vector<std::string> lines;
    for (const auto& l : log.Messages()) {
      if (l.rfind("working space", 0) == 0) lines.push_back(l);
    }
    EXPECT_EQ(lines, s.line ? std::vector<std::string>{s.line} : std::vector<std::string>{});
  }
  // A missing colour suite never fails the call and keeps the gamma.
  host.suites().SetMissing(kPFColorSettingsSuite);
  SourceInfo info;
  EXPECT_TRUE(Describe(info));
  // The last step left the gamma at 1, and the call without the suite must not alter it.
  EXPECT_EQ(state.analysisGamma.load(), 1.0f);
}

TEST_F(DescribeSourceTest, SummaryLineOnlyThreeTimes) {
  SourceInfo info;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Describe(info));
  int summaries = 0;
  // Adds 1 for each line that starts with "source 1:". Five descriptions succeed, but only three
  // may write the summary.
  for (const auto& l : SourceLines()) summaries += l.rfind("source 1:", 0) == 0;
  EXPECT_EQ(summaries, 3);
}

}  // namespace
