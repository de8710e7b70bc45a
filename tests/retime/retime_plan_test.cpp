/*
 * Checks how effect parameters become detection settings and how one output time becomes a render
 * plan. Apart from the direct check of DetectionSettingsFor, the tests set parameters on an
 * in-memory host holding 24 frames of drawn footage, then build plans through BuildRetimePlan. The
 * module state lasts for one test, so consecutive plans share its analysis cache and log, and the
 * tests read log lines to learn whether detection ran again or a cached result was served. The
 * last group hands the host a ready-made analysis before planning and checks whether it replaces
 * detection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/cache/analysis_file.h"
#include "host/source.h"
#include "retime/retime_plan.h"
#include "support/drawn_footage.h"
#include "support/effect_host.h"

using namespace speed;

namespace {

using testing_support::EffectHostTest;

// Follows from the footage: the square moves every four frames and the background changes at 12,
// which is also a multiple of four, so the cut adds no extra drawing.
constexpr const char* kTwoShotDrawings = "source 1: 6 of 24 frames are drawings (smart): 0 4 8 12 16 20";

class RetimePlanTest : public EffectHostTest {
 protected:
  // The base set-up must run first, since it registers the parameters that Set writes to. Motion
  // blur 0 gives one sample per frame, so tests that leave it alone can expect exactly one choice.
  void SetUp() override {
    EffectHostTest::SetUp();
    UseFootage(testing_support::TwoShotFootage());
    Set(RemoveDeadFrames, double(RemovalMode::Smart));
    Set(InBetweens, double(InbetweenMode::AiInterpolation));
    Set(MotionBlur, 0);
  }
  // Counts every line with the prefix except the summaries. A message about a prepared analysis
  // has the same prefix and would be counted too, so this suits tests that prepare none.
  int DetectionLines() const { return int(LogStartingWith("source 1: ").size()) - SummaryLines(); }
  // The source summary of the description shares the prefix; it ends in "per frame".
  int SummaryLines() const {
    int n = 0;
    for (const auto& l : LogStartingWith("source 1: ")) n += l.ends_with("source frames per frame");
    return n;
  }
};

TEST(DetectionSettingsFor, FollowsTheParameters) {
  struct Case {
    RetimeSettings settings;
    int32_t width;
    DetectionSettings expected;
  };
  auto settings = [](double removal, double sensitivity, double shake, double protect) {
    RetimeSettings s;
    s.removalMode = removal;
    s.sensitivity = sensitivity;
    s.cameraShakeRangePx = shake;
    s.protectSceneCuts = protect;
    return s;
  };
  // Sensitivity goes from percent to a fraction, and the shake range from source pixels to pixels
  // of a 320-wide picture: 10 * 320 / 1920 = 1.67 gives 2, while at width 320 a range of 3 stays
  // 3. A range of 0 gives -1, as does an unknown width.
  const Case cases[] = {
      {settings(1, 50, 0, 1), 1920, {kDetectionOff, 0.5, -1, true, false, false}},
      {settings(2, 25, 10, 1), 1920, {kDetectionActive, 0.25, 2, true, false, false}},  // 1.67 rounds up
      {settings(3, 100, 6, 0), 1920, {kDetectionActive, 1.0, 1, false, true, false}},   // exactly 1
      {settings(2, 0, 3, 1), 320, {kDetectionActive, 0.0, 3, true, false, false}},
      {settings(2, 50, 10, 1), 0, {kDetectionActive, 0.5, -1, true, false, false}},     // no width: auto
      // The Fine Detail choices: as Smart and Main Subject Only, with fine detail.
      {settings(4, 75, 10, 0), 1920, {kDetectionActive, 0.75, 2, false, false, true}},
      {settings(5, 50, 0, 1), 1280, {kDetectionActive, 0.5, -1, true, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectionSettingsFor(c.settings, c.width), c.expected)
        << c.settings.removalMode << " " << c.settings.cameraShakeRangePx << " " << c.width;
  }
}

TEST_F(RetimePlanTest, OneChoiceBetweenTheDrawingsAroundThePosition) {
  struct Case {
    double position;
    FrameChoice expected;
  };
  // Between two drawings of a shot, t is the distance from the first divided by their spacing: 5.0
  // lies between 4 and 8, so (5 - 4) / 4 = 0.25. Where no later drawing follows in the shot, the
  // plan names the source frame itself, 10 rather than drawing 8.
  const Case cases[] = {
      {2.0, {0, 4, 0.5f}},
      {5.0, {4, 8, 0.25f}},
      {8.0, {8, 8, 0.0f}},
      {10.0, {10, 10, 0.0f}},  // the held tail of shot 0: never paired with 12 across the cut
      {14.0, {12, 16, 0.5f}},
      {23.0, {23, 23, 0.0f}},  // after the last drawing
      {30.0, {23, 23, 0.0f}},  // past the end: the last frame
  };
  for (const Case& c : cases) {
    const RenderPlan plan = Plan(TimeAt(c.position));
    ASSERT_TRUE(plan.hasChoices) << c.position;
    ASSERT_EQ(plan.choices.size(), 1u) << c.position;
    EXPECT_EQ(plan.choices[0].drawingA, c.expected.drawingA) << c.position;
    EXPECT_EQ(plan.choices[0].drawingB, c.expected.drawingB) << c.position;
    EXPECT_NEAR(plan.choices[0].t, c.expected.t, 1e-6) << c.position;
    EXPECT_EQ(plan.inbetweenMode, int32_t(InbetweenMode::AiInterpolation));
    EXPECT_EQ(plan.source.itemId, 1);
  }
  // Comparing with a one-element list also proves that detection ran once for all the positions
  // above.
  EXPECT_EQ(LogStartingWith("source 1: 6 of"), std::vector<std::string>{kTwoShotDrawings});
}

TEST_F(RetimePlanTest, MotionBlurAndHoldReachThePlan) {
  Set(MotionBlur, 100);
  Set(InBetweens, double(InbetweenMode::HoldDrawing));
  // The seven samples spread from 4.8 to 5.8, all between drawings 4 and 8, so holding gives
  // drawing 4 for each.
  const RenderPlan plan = Plan(TimeAt(5.3));
  ASSERT_EQ(plan.choices.size(), 7u);
  EXPECT_EQ(plan.inbetweenMode, int32_t(InbetweenMode::HoldDrawing));
  for (const FrameChoice& c : plan.choices) EXPECT_EQ(c, (FrameChoice{4, 4, 0.0f}));
}

TEST_F(RetimePlanTest, RemovalOffMakesEveryFrameADrawing) {
  Set(RemoveDeadFrames, double(RemovalMode::Off));
  // A layer at half speed: every other output frame lies half-way between two frames.
  const FrameChoice expected[] = {{0, 0, 0.0f}, {0, 1, 0.5f}, {1, 1, 0.0f}, {1, 2, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    // The second argument is the speed: at half a source frame per output frame, output frame 1
    // falls at position 0.5, between frames 0 and 1.
    const RenderPlan plan = Plan(TimeAt(0.5 * i, 0.5));
    ASSERT_EQ(plan.choices.size(), 1u);
    EXPECT_EQ(plan.choices[0], expected[i]) << i;
  }
  const auto lines = LogStartingWith("source 1: 24 of 24 frames are drawings (off): 0 1 2 3");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(RetimePlanTest, OnlyDetectionSettingsRerunDetection) {
  struct Step {
    ParamIndex param;
    double value;
    int detections;  // detection lines after the step
  };
  // Settings accumulate from step to step, and the counts are running totals. The last three steps
  // return to combinations already analysed with sensitivity 60 and cuts unprotected, so the total
  // stays at 6 only if earlier results are still cached.
  const Step steps[] = {
      {MotionBlur, 0, 1},
      {InBetweens, double(InbetweenMode::FrameBlend), 1},
      {MotionBlur, 50, 1},
      {InBetweens, double(InbetweenMode::HoldDrawing), 1},
      {Sensitivity, 60, 2},
      {Sensitivity, 60, 2},
      {ProtectSceneCuts, 0, 3},
      {RemoveDeadFrames, double(RemovalMode::MainSubjectOnly), 4},
      // A Fine Detail choice is never served the result of its plain counterpart, nor the
      // other way round.
      {RemoveDeadFrames, double(RemovalMode::MainSubjectFineDetail), 5},
      {RemoveDeadFrames, double(RemovalMode::SmartFineDetail), 6},
      {RemoveDeadFrames, double(RemovalMode::Smart), 6},
      {RemoveDeadFrames, double(RemovalMode::MainSubjectOnly), 6},
      {RemoveDeadFrames, double(RemovalMode::MainSubjectFineDetail), 6},
  };
  for (const Step& s : steps) {
    Set(s.param, s.value);
    EXPECT_TRUE(Plan(TimeAt(2.0)).hasChoices);
    EXPECT_EQ(DetectionLines(), s.detections) << "param " << int(s.param) << " = " << s.value;
  }
  // The detection lines name the mode they ran in.
  const std::pair<const char*, int> modes[] = {
      {"(smart)", 3}, {"(main subject)", 1}, {"(smart, fine detail)", 1}, {"(main subject, fine detail)", 1}};
  for (const auto& [mode, count] : modes) {
    int lines = 0;
    for (const auto& l : LogStartingWith("source 1: ")) lines += l.find(mode) != std::string::npos;
    EXPECT_EQ(lines, count) << mode;
  }
}

TEST_F(RetimePlanTest, SpeedLineOnChangeAndPlanLineEveryTime) {
  Plan(TimeAt(2.0));
  Plan(TimeAt(3.0));
  Set(MotionBlur, 100);
  // At speed 2 with full blur, nine samples run from 11.2 to 13.2 in steps of 0.25. Those at 11.2,
  // 11.45, 11.7 and 11.95 fall in the other shot and are dropped. The speed line reports the nine
  // planned, the plan line the five kept.
  Plan(TimeAt(12.2, 2.0));
  std::vector<std::string> lines;
  for (const auto& l : Log()) {
    // Both kinds are gathered in one pass to keep their order in the log, which the comparison
    // below checks.
    if (l.rfind("speed:", 0) == 0 || l.rfind("at source frame", 0) == 0) lines.push_back(l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "speed: 1.00 source frames per output frame, motion blur 0% -> 1 samples",
                       "at source frame 2.000 (1.00 per frame): drawing 0 -> 4, t 0.500, 1 samples",
                       "at source frame 3.000 (1.00 per frame): drawing 0 -> 4, t 0.750, 1 samples",
                       "speed: 2.00 source frames per output frame, motion blur 100% -> 9 samples",
                       // Four of the nine samples lie before the cut.
                       "at source frame 12.200 (2.00 per frame): drawing 12 -> 16, t 0.050, 5 samples",
                   }));
}

TEST_F(RetimePlanTest, PlanLineOnlyTheFirst120Times) {
  // Positions vary from 2.0 to 2.9, but speed and blur do not, so a single speed line is expected
  // however many plans are built.
  for (int i = 0; i < 125; ++i) Plan(TimeAt(2.0 + (i % 10) * 0.1));
  EXPECT_EQ(LogStartingWith("at source frame").size(), 120u);
  EXPECT_EQ(LogStartingWith("speed:").size(), 1u);
}

TEST_F(RetimePlanTest, NoChoicesWhenTheSourceCannotBeDescribed) {
  // Set to something other than AiInterpolation so that the mode check below shows that this
  // parameter did not reach the plan.
  Set(InBetweens, double(InbetweenMode::FrameBlend));
  state.pluginId.store(0);
  const RenderPlan plan = Plan(TimeAt(2.0));
  EXPECT_FALSE(plan.hasChoices);
  EXPECT_TRUE(plan.choices.empty());
  EXPECT_EQ(plan.inbetweenMode, int32_t(InbetweenMode::AiInterpolation));
  EXPECT_TRUE(LogStartingWith("at source frame").empty());
}

// An analysis the host prepared for the source is used as it is, without sampling a frame,
// when it was made for the source's timing and size with the settings of the request; any
// other is set aside (said once) and the source analysed as usual.
class PreparedAnalysisTest : public RetimePlanTest {
 protected:
  // Drawings 0, 6, 12 and 18 (not what detection finds), cut at 12, the camera moving one
  // pixel a frame to the right in the first shot; made for the test's own settings.
  AnalysisFile Prepared() {
    SourceInfo source;
    {
      // The scope ends the host call as soon as the source is described. The check is an EXPECT
      // because ASSERT cannot be used in a function that returns a value.
      velmo::Host::ScopedCall call(host, TimeAt(0.0));
      EXPECT_TRUE(DescribeSource(state, call.in(), source));
    }
    AnalysisFile a;
    a.source = {1, 2, 3, source.width, source.height, source.frameCount, source.frameDuration};
    // Fields left at their defaults must agree with the host's parameter defaults, or even the
    // unchanged analysis would be set aside.
    RetimeSettings settings;
    settings.removalMode = double(RemovalMode::Smart);
    a.settings = {DetectionSettingsFor(settings, source.width), state.analysisGamma.load()};
    a.drawings.drawings = {0, 6, 12, 18};
    a.drawings.shotIndex.assign(24, 0);
    std::fill(a.drawings.shotIndex.begin() + 12, a.drawings.shotIndex.end(), 1);
    a.camera.assign(24, CameraOffset{});
    for (int32_t f = 0; f < 12; ++f) a.camera[size_t(f)].x = double(f);
    return a;
  }
  int SamplingLines() const { return int(LogStartingWith("analysed source 1").size()); }
};

TEST_F(PreparedAnalysisTest, UsedWhenItFitsElseTheSourceIsAnalysed) {
  struct Case {
    const char* what;
    void (*change)(AnalysisFile&);
    bool damage;
    const char* line;  // said when it is set aside
  };
  const Case cases[] = {
      {"fits", [](AnalysisFile&) {}, false, nullptr},
      {"other sensitivity", [](AnalysisFile& a) { a.settings.detection.sensitivity = 0.9; }, false,
       "source 1: the analysis the host prepared was made with other settings or timing"},
      {"other gamma", [](AnalysisFile& a) { a.settings.gamma = 2.2f; }, false,
       "source 1: the analysis the host prepared was made with other settings or timing"},
      {"other length", [](AnalysisFile& a) {
         // The per-frame lists shrink together with the frame count, so the file stays consistent
         // and is turned down for its timing, not as unreadable.
         a.source.frameCount = 23;
         a.drawings.shotIndex.pop_back();
         a.camera.pop_back();
       }, false, "source 1: the analysis the host prepared was made with other settings or timing"},
      {"damaged", [](AnalysisFile&) {}, true, "source 1: the analysis the host prepared cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the result cached by the previous case would be served and the newly prepared
    // bytes would not be tried.
    state.analysisCache.Clear();
    log.Clear();
    AnalysisFile a = Prepared();
    c.change(a);
    std::string bytes = WriteAnalysisFile(a);
    // One bit is flipped after writing, so the damage is in the stored bytes and not in the values
    // the writer was given.
    if (c.damage) bytes[40] ^= 1;
    host.SetPreparedAnalysis(1, bytes);
    // Taken after Prepared has made its own host call. Sampling frames makes the host count abort
    // checks, so an unchanged count later means no frame was sampled.
    const int32_t checksBefore = host.AbortChecks();
    // The second plan must reuse the first one's result: the single sampling line and single
    // message expected below depend on it.
    for (int i = 0; i < 2; ++i) {
      const RenderPlan plan = Plan(TimeAt(2.0));
      ASSERT_EQ(plan.choices.size(), 1u);
      if (c.line == nullptr) {
        EXPECT_EQ(plan.choices[0].drawingA, 0);
        EXPECT_EQ(plan.choices[0].drawingB, 6);
        EXPECT_NEAR(plan.choices[0].t, 2.0 / 6.0, 1e-6);
        // The camera moved 2 pixels between drawing 0 and frame 2 (a 320-pixel source).
        ASSERT_EQ(plan.moves.size(), 1u);
        EXPECT_EQ(plan.moves[0].moveA.x, 2.0);
      } else {
        // Detection's own drawings 0 and 4 put position 2 half-way, whereas the prepared 0 and 6
        // would give a third.
        EXPECT_EQ(plan.choices[0], (FrameChoice{0, 4, 0.5f}));
      }
    }
    if (c.line == nullptr) {
      EXPECT_EQ(host.AbortChecks(), checksBefore) << "nothing sampled";
      EXPECT_EQ(SamplingLines(), 0);
      EXPECT_TRUE(LogStartingWith("source 1: the analysis the host prepared").empty());
    } else {
      EXPECT_GT(host.AbortChecks(), checksBefore);
      EXPECT_EQ(SamplingLines(), 1);
      EXPECT_EQ(LogStartingWith(c.line).size(), 1u);
    }
  }
}

}  // namespace
