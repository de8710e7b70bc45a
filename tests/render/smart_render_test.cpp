/*
 * Draws frames from hand-written lists of samples and checks the pixels at 8 bpc, 16 bpc and in
 * float. The first tests hand their choices straight to the fixture's Draw and compare with source
 * frames or worked values. The later ones go through the host: pre-render makes a plan, PlanEditor
 * changes it or arms a fault, and smart render then works from what is left. Frames broken or
 * faults armed inside the editor therefore hit the drawing, not the planning. Footage, caches and
 * host faults are shared fixture state, so cases that change them put them back before the next
 * one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/smart_prerender.h"
#include "drawing_fixture.h"

using namespace speed;

namespace {

using testing_support::PixelAt;
using testing_support::PlanEditor;
using velmo::HostWorld;

constexpr int32_t kW = testing_support::kLevelsWidth, kH = testing_support::kLevelsHeight;
using testing_support::LevelsFootage;

// Float footage: red 1.5, green 0.25, blue -0.5, alpha 1 in every frame.
std::shared_ptr<velmo::MemoryFootage> OverbrightFootage() {
  std::vector<std::shared_ptr<const velmo::DecodedFrame>> frames;
  for (int i = 0; i < 3; ++i) {
    auto f = std::make_shared<velmo::DecodedFrame>();
    f->width = 8;
    f->height = 4;
    f->isFloat = true;
    // One turn per pixel, 32 for 8 x 4; width, height and this count must change together.
    for (int k = 0; k < 32; ++k) f->rgbaF.insert(f->rgbaF.end(), {1.5f, 0.25f, -0.5f, 1.0f});
    frames.push_back(std::move(f));
  }
  return std::make_shared<velmo::MemoryFootage>(std::move(frames), velmo::Rational{24, 1}, true);
}

class SmartRenderTest : public testing_support::DrawingTest {
 protected:
  void TearDown() override {
    // Runs even when an ASSERT leaves a test early, so an armed fault does not reach the base
    // class's teardown.
    host.faults() = {};
    DrawingTest::TearDown();
  }
};

const AEGP_WorldType kDepths[] = {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32};

TEST_F(SmartRenderTest, ASampleWithoutPhaseReproducesItsDrawingExactly) {
  for (AEGP_WorldType type : kDepths) {
    for (int32_t f : {2, 3, 4, 5}) {
      bool drawn = false;
      // A sample names drawing A, drawing B and the phase between them. With A equal to B and
      // phase 0 the mix adds nothing to A, so equality can be exact even in float.
      auto out = Draw(type, {{f, f, 0.0f}}, &drawn);
      ASSERT_TRUE(drawn);
      EXPECT_TRUE(testing_support::SamePixels(*out, *Source(f, type))) << "type " << type << " frame " << f;
    }
  }
}

TEST_F(SmartRenderTest, FrameBlendMixesTheTwoDrawingsAtThePhase) {
  bool drawn = false;
  auto out = Draw(AEGP_WorldType_8, {{0, 1, 0.25f}}, &drawn);
  ASSERT_TRUE(drawn);
  const PF_Pixel8& p = PixelAt<PF_Pixel8>(*out, 5, 7);
  // The levels are 100 and 200 here: 100 + (200 - 100) * 0.25 = 125.
  EXPECT_EQ(p.red, 125);
  EXPECT_EQ(p.green, 125);
  EXPECT_EQ(p.blue, 125);
  EXPECT_EQ(p.alpha, 255);

  // 16 bpc: 12,850 and 25,700 at a quarter; float: 100/255 and 200/255 at a quarter.
  out = Draw(AEGP_WorldType_16, {{0, 1, 0.25f}}, &drawn);
  // 12,850 + 12,850 * 0.25 = 16,062.5, which rounds up; truncation would give 16,062.
  EXPECT_EQ(PixelAt<PF_Pixel16>(*out, 5, 7).red, 16063);
  EXPECT_EQ(PixelAt<PF_Pixel16>(*out, 5, 7).alpha, 32768);
  out = Draw(AEGP_WorldType_32, {{0, 1, 0.25f}}, &drawn);
  // Near, not equal: 100/255 and 200/255 have no exact float form.
  EXPECT_NEAR(PixelAt<PF_PixelFloat>(*out, 5, 7).red, 125.0f / 255.0f, 1e-6f);
}

TEST_F(SmartRenderTest, WithoutAnEngineTheAiModeMakesOpticalFlowInbetweens) {
  // Neither runtime nor model lies beside this test executable: the engine cannot open, and
  // the in-between is the optical flow's, without an AI in-between line.
  for (AEGP_WorldType type : kDepths) {
    SCOPED_TRACE(type);
    bool drawn = false;
    // Same drawings, phase and rectangle as the flow draw below; the mode alone differs, so any
    // difference in bytes comes from the choice of engine.
    auto ai = Draw(type, {{0, 1, 0.25f}}, &drawn, {0, 0, kW, kH}, InbetweenMode::AiInterpolation);
    ASSERT_TRUE(drawn);
    auto flow = Draw(type, {{0, 1, 0.25f}}, &drawn, {0, 0, kW, kH}, InbetweenMode::OpticalFlow);
    ASSERT_TRUE(drawn);
    for (int32_t y = 0; y < kH; ++y) {
      ASSERT_EQ(std::memcmp(ai->Row(y), flow->Row(y), size_t(kW) * HostWorld::PixelBytes(type)), 0) << "row " << y;
    }
  }
  // Flat drawings have no motion: the in-between is their mix, as a blend's.
  bool drawn = false;
  auto out = Draw(AEGP_WorldType_8, {{0, 1, 0.25f}}, &drawn, {0, 0, kW, kH}, InbetweenMode::AiInterpolation);
  EXPECT_EQ(PixelAt<PF_Pixel8>(*out, 0, 0).red, 125);
  // The log is searched after all the draws, so one such line from any depth fails the test.
  for (const auto& l : Log()) EXPECT_EQ(l.rfind("AI in-between ", 0), std::string::npos) << l;
  EXPECT_EQ(state.inbetweenCache.Count(), 0u);
  // Seven draws leave three entries: the AI and flow draws of a depth share one, and the last 8
  // bpc draw finds its pair already there.
  EXPECT_EQ(state.flowCache.Count(), 3u);  // one pair per depth
}

TEST_F(SmartRenderTest, ASampleWhoseDrawingCannotBeRenderedIsLeftOut) {
  footage->SetBrokenFrame(3);
  bool drawn = false;
  auto out = Draw(AEGP_WorldType_8, {{0, 0, 0.0f}, {3, 3, 0.0f}, {1, 1, 0.0f}}, &drawn);
  ASSERT_TRUE(drawn);
  // The average is over the samples that were drawn: (100 + 200) / 2 = 150. Dividing by all three
  // would give 100, and an alpha of 170 instead of 255.
  EXPECT_EQ(PixelAt<PF_Pixel8>(*out, 9, 9).red, 150);
  EXPECT_EQ(PixelAt<PF_Pixel8>(*out, 9, 9).alpha, 255);

  // A missing drawing B shows drawing A alone.
  out = Draw(AEGP_WorldType_8, {{0, 3, 0.5f}}, &drawn);
  ASSERT_TRUE(drawn);
  // Neither 150, the mix with drawing B, nor 50, as if B were black.
  EXPECT_EQ(PixelAt<PF_Pixel8>(*out, 9, 9).red, 100);
}

TEST_F(SmartRenderTest, PixelsOutsideTheSourceFrameAreTransparentBlack) {
  // The output reaches 3 columns left of and 5 beyond the frame, 2 rows above and 4 below.
  const PF_LRect rect{-3, -2, kW + 5, kH + 4};
  for (AEGP_WorldType type : kDepths) {
    bool drawn = false;
    auto out = Draw(type, {{2, 2, 0.0f}}, &drawn, rect);
    ASSERT_TRUE(drawn);
    auto source = Source(2, type);
    const size_t px = HostWorld::PixelBytes(type);
    const std::vector<uint8_t> zero(px, 0);
    for (int32_t i = 0; i < out->height(); ++i) {
      for (int32_t j = 0; j < out->width(); ++j) {
        // From output to frame coordinates: output pixel (0, 0) is frame pixel (-3, -2) and must
        // be zero, while (3, 2) is the frame's first pixel.
        const int32_t x = j + rect.left, y = i + rect.top;
        const uint8_t* got = out->Row(i) + size_t(j) * px;
        const bool inside = x >= 0 && y >= 0 && x < kW && y < kH;
        const uint8_t* want = inside ? source->Row(y) + size_t(x) * px : zero.data();
        ASSERT_EQ(std::memcmp(got, want, px), 0) << "type " << type << " at " << j << ", " << i;
      }
    }
  }
}

TEST_F(SmartRenderTest, FloatKeepsValuesBeyondTheRangeAndIntegersClampThem) {
  UseFootage(OverbrightFootage());
  bool drawn = false;
  auto out = Draw(AEGP_WorldType_32, {{1, 1, 0.0f}}, &drawn, {0, 0, 8, 4});
  ASSERT_TRUE(drawn);
  const PF_PixelFloat& f = PixelAt<PF_PixelFloat>(*out, 3, 2);
  EXPECT_EQ(f.red, 1.5f);
  EXPECT_EQ(f.green, 0.25f);
  EXPECT_EQ(f.blue, -0.5f);
  EXPECT_EQ(f.alpha, 1.0f);
  out = Draw(AEGP_WorldType_16, {{1, 1, 0.0f}}, &drawn, {0, 0, 8, 4});
  const PF_Pixel16& p = PixelAt<PF_Pixel16>(*out, 3, 2);
  // 1.5 stops at the 16 bpc maximum of 32,768, 0.25 * 32,768 is 8,192, and -0.5 becomes 0.
  EXPECT_EQ(p.red, 32768);
  EXPECT_EQ(p.green, 8192);
  EXPECT_EQ(p.blue, 0);
}

TEST_F(SmartRenderTest, NoDrawableSampleLeavesTheOutputUntouched) {
  footage->SetBrokenFrame(4);
  // Starts true, so that the false expected below must have been written by Draw.
  bool drawn = true;
  auto out = Draw(AEGP_WorldType_8, {{4, 4, 0.0f}}, &drawn);
  EXPECT_FALSE(drawn);
  EXPECT_EQ(PixelAt<PF_Pixel8>(*out, 0, 0).red, 0x5A);
}

// ---- Through the host: smart pre-render, then smart render of the plan handed over ----

// True when output pixel (x, y) is input pixel (x + dx, y + dy) everywhere.
bool ShowsInput(const HostWorld& output, const HostWorld& input, int32_t dx, int32_t dy) {
  // Both worlds must have the same depth, dx and dy must not be negative, and the input must reach
  // dx + width and dy + height, as nothing here checks bounds.
  const size_t px = HostWorld::PixelBytes(output.type());
  for (int32_t y = 0; y < output.height(); ++y) {
    if (std::memcmp(output.Row(y), input.Row(y + dy) + size_t(dx) * px, size_t(output.width()) * px) != 0) {
      return false;
    }
  }
  return true;
}

TEST_F(SmartRenderTest, WithoutAPlanTheLayerPassesThroughSilently) {
  struct Case {
    const char* name;
    bool removePlan;  // else the plan stays but has no choices
    int32_t dx, dy;   // where the output's pixel (0, 0) lies in the input
  };
  // A plan without choices still carries its rectangles, so the output starts at the request's
  // corner (8, 4) of the whole layer checked out. With no plan there is no offset to apply, and
  // the copy starts at the input's first pixel.
  const Case cases[] = {{"no choices", false, 8, 4}, {"no plan", true, 0, 0}};
  for (const Case& c : cases) {
    size_t linesBeforeRender = 0;
    // Owns the plan taken from the host until this case ends, so it is still freed exactly once.
    std::unique_ptr<RenderPlan, void (*)(void*)> taken(nullptr, DeleteRenderPlan);
    // The editor captures this case's locals by reference, so each case installs its own before
    // rendering.
    PlanEditor() = [&](PF_PreRenderExtra& extra) {
      auto* plan = static_cast<RenderPlan*>(extra.output->pre_render_data);
      plan->hasChoices = false;
      if (c.removePlan) {
        taken.reset(plan);
        extra.output->pre_render_data = nullptr;  // the host's deleter then gets null
      }
      // Counted at the end of pre-render: planning may log, and only lines added by the render
      // itself break the silence.
      linesBeforeRender = Log().size();
    };
    const PF_LRect request{8, 4, 40, 30};
    auto frame = Render(TimeAt(2), AEGP_WorldType_8, &request);
    ASSERT_NE(frame->output, nullptr);
    EXPECT_EQ(frame->output->width(), 32);
    EXPECT_EQ(frame->copies, 1) << c.name;
    EXPECT_TRUE(ShowsInput(*frame->output, *frame->input, c.dx, c.dy)) << c.name;
    EXPECT_EQ(Log().size(), linesBeforeRender) << c.name;
  }
}

TEST_F(SmartRenderTest, WhenNoSampleCanBeDrawnTheLayerIsShownAndTheFirstDrawingNamed) {
  struct Case {
    std::vector<FrameChoice> choices;
    const char* line;
  };
  const Case cases[] = {
      {{{5, 5, 0.0f}, {4, 4, 0.0f}}, "could not render source frame 5; showing the layer unchanged"},
      {{}, "could not render source frame -1; showing the layer unchanged"},
  };
  for (const AEGP_WorldType type : kDepths) {
    for (const Case& c : cases) {
      log.Clear();
      // Choices are replaced after planning: the first case must name 5, the first in the list and
      // not the lowest, and the empty list has no drawing to name, hence -1.
      PlanEditor() = [&](PF_PreRenderExtra& extra) {
        auto* plan = static_cast<RenderPlan*>(extra.output->pre_render_data);
        plan->choices = c.choices;
        plan->hasChoices = true;
        footage->SetBrokenFrame(4);  // after the analysis, which renders every frame
        footage->SetBrokenFrame(5);
        // Frames 4 and 5 were already rendered for the analysis; forgetting those worlds makes the
        // drawing ask for them again and fail.
        host.project().ForgetWorlds();
      };
      auto frame = Render(TimeAt(0), type);
      EXPECT_EQ(frame->copies, 1) << c.line;
      EXPECT_TRUE(testing_support::SamePixels(*frame->output, *frame->input)) << c.line;
      const auto lines = Log();
      EXPECT_EQ(lines.empty() ? "" : lines.back(), c.line) << "type " << type;
      // The broken marks belong to the footage object, so a new one replaces it. The member must
      // follow, since the editor breaks frames through it, and the cleared cache makes the next
      // case analyse afresh.
      UseFootage(footage = LevelsFootage());
      state.analysisCache.Clear();
    }
  }
}

TEST_F(SmartRenderTest, RunningOutOfMemoryWhileDrawingShowsTheLayer) {
  // Source frames rendered at 8 bpc or in float claim a million by a million pixels.
  for (const AEGP_WorldType type : {AEGP_WorldType_8, AEGP_WorldType_32}) {
    log.Clear();
    PlanEditor() = [&](PF_PreRenderExtra& extra) {
      auto* plan = static_cast<RenderPlan*>(extra.output->pre_render_data);
      plan->choices = {{2, 2, 0.0f}, {3, 3, 0.0f}};
      // Armed only now, so that planning gets worlds of the ordinary size and succeeds.
      host.faults().hugeWorlds = true;
    };
    auto frame = Render(TimeAt(2), type);
    host.faults().hugeWorlds = false;
    EXPECT_EQ(frame->copies, 1) << "type " << type;
    EXPECT_TRUE(testing_support::SamePixels(*frame->output, *frame->input)) << "type " << type;
    const auto lines = Log();
    // Fatal, because the next check indexes the line before the last.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "drawing the source frame failed; showing the layer unchanged");
    // The failed allocation is logged first, then the fallback names the first choice, frame 2.
    EXPECT_EQ(lines.back(), "could not render source frame 2; showing the layer unchanged");
    EXPECT_EQ(frame->effectMessage, "Velmo Speed ran out of memory and shows the layer unchanged");
  }
}

TEST_F(SmartRenderTest, HostFailuresAreTheResult) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    PF_Err result;
  };
  const Case cases[] = {
      {"no world suite", [this] { host.suites().SetMissing(kPFWorldSuite); }, A_Err_MISSING_SUITE},
      {"pixel format fails", [this] { host.faults().pixelFormatFails = true; }, PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const Case& c : cases) {
    // The fault starts after planning, so the error must come from smart render.
    PlanEditor() = [&](PF_PreRenderExtra&) { c.fault(); };
    PF_Err err = PF_Err_NONE;
    auto frame = Render(TimeAt(2), AEGP_WorldType_8, nullptr, &err);
    EXPECT_EQ(err, c.result) << c.name;
    // An error goes back to the host as it is, without the pass-through copy that the memory and
    // source failures above end in.
    EXPECT_EQ(frame->copies, 0) << c.name;
    host.faults() = {};
    // A missing suite is not part of the faults cleared above and has to be restored by itself.
    host.suites().SetMissing(kPFWorldSuite, false);
  }
}

}  // namespace
