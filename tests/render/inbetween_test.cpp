// AI in-betweens made by the real engine. This executable lies in a folder of its own with
// the runtime and, under the model's file name, the generated blend model
// (out = img0 + (img1 - img0) x timestep), so every in-between can be computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drawing_fixture.h"
#include "engine/inbetween_engine.h"
#include "platform/platform.h"
#include "render/inbetween.h"

using namespace speed;

namespace {

using testing_support::PixelAt;

class InbetweenTest : public testing_support::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    Set(InBetweens, double(InbetweenMode::AiInterpolation));
  }

  int LinesStartingWith(const std::string& prefix) const { return int(LogStartingWith(prefix).size()); }

  // MakeInbetween of two flat 2 x 2 drawings with 8-bit levels a and b, at working gamma g.
  InbetweenImage Make(uint8_t a, uint8_t b, float t, float g = 1.0f) {
    const PixelList<Depth8> A(4, PF_Pixel8{255, a, a, a}), B(4, PF_Pixel8{255, b, b, b});
    RenderPlan plan;
    plan.source.itemId = 1;
    plan.inbetweenMode = int32_t(InbetweenMode::AiInterpolation);
    plan.gamma = g;
    return MakeInbetween<Depth8>(plan, {0, 1, t}, PixelsOf<Depth8>(A, 2), PixelsOf<Depth8>(B, 2), 2, 2, inbetweens);
  }
};

// The in-between of 8-bit levels a and b at phase t as the effect makes it under gamma g:
// encoded with 1/g, mixed by the blend model, decoded with g.
float ExpectedInbetween(int a, int b, float t, float g) {
  const float ea = std::pow(float(a) * (1.0f / 255.0f), 1.0f / g);
  const float eb = std::pow(float(b) * (1.0f / 255.0f), 1.0f / g);
  return std::pow(ea + (eb - ea) * t, g);
}

TEST_F(InbetweenTest, DrawsTheEnginesInBetweenInEveryDepth) {
  host.project().workingSpaceGamma = 1.0f;  // linear light: the network works at gamma 2.2
  const float expected = ExpectedInbetween(100, 200, 0.25f, 2.2f);
  for (AEGP_WorldType type : {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32}) {
    bool drawn = false;
    auto out = Draw(type, {{0, 1, 0.25f}}, &drawn, {0, 0, 64, 36}, InbetweenMode::AiInterpolation);
    ASSERT_TRUE(drawn);
    if (type == AEGP_WorldType_8) {
      const PF_Pixel8& p = PixelAt<PF_Pixel8>(*out, 7, 3);
      EXPECT_EQ(p.red, int(expected * 255.0f + 0.5f));  // 122, where the frame blend gives 125
      EXPECT_EQ(p.alpha, 255);                           // alpha is blended
    } else if (type == AEGP_WorldType_16) {
      EXPECT_NEAR(PixelAt<PF_Pixel16>(*out, 7, 3).red, expected * 32768.0f, 2.0f);
    } else {
      EXPECT_NEAR(PixelAt<PF_PixelFloat>(*out, 7, 3).red, expected, 1e-5f);
      EXPECT_EQ(PixelAt<PF_PixelFloat>(*out, 7, 3).alpha, 1.0f);
    }
  }
  EXPECT_EQ(LinesStartingWith("AI in-betweens ready on the CPU"), 1);
  EXPECT_EQ(LogStartingWith("AI in-between 0 -> 1 at 0.25, 64x36: ").size(), 3u);
  EXPECT_EQ(state.inbetweenCache.Keys(),
            (std::vector<std::string>{"1#0/0/1/0.2500/64x36/3/2.20", "1#0/0/1/0.2500/64x36/2/2.20",
                                      "1#0/0/1/0.2500/64x36/1/2.20"}));

  // Drawn again, the frame takes the in-between from the cache: no inference, no line.
  bool drawn = false;
  Draw(AEGP_WorldType_8, {{0, 1, 0.25f}}, &drawn, {0, 0, 64, 36}, InbetweenMode::AiInterpolation);
  EXPECT_EQ(LogStartingWith("AI in-between 0 -> 1").size(), 3u);
}

TEST_F(InbetweenTest, TheNetworkSeesGammaEncodedValues) {
  // 8-bit 128 enters as (128/255)^(1/2.2), about 0.731; the answer is decoded again.
  EXPECT_NEAR(std::pow(128.0f / 255.0f, 1.0f / 2.2f), 0.731f, 5e-4f);
  const InbetweenImage linear = Make(128, 0, 0.5f, 2.2f);
  ASSERT_TRUE(linear);
  ASSERT_EQ(linear->size(), 12u);
  for (float v : *linear) EXPECT_NEAR(v, ExpectedInbetween(128, 0, 0.5f, 2.2f), 1e-6f);  // 0.1092

  // Gamma-encoded working space: the values pass unchanged, under a key of their own.
  const InbetweenImage encoded = Make(128, 0, 0.5f, 1.0f);
  ASSERT_TRUE(encoded);
  EXPECT_NE(encoded, linear);
  for (float v : *encoded) EXPECT_NEAR(v, 128.0f / 255.0f * 0.5f, 1e-6f);
  EXPECT_EQ(state.inbetweenCache.Count(), 2u);
}

TEST_F(InbetweenTest, PhasesThatPrintAlikeShareTheInBetween) {
  const InbetweenImage first = Make(10, 250, 0.33331f);
  const InbetweenImage second = Make(10, 250, 0.33334f);
  ASSERT_TRUE(first);
  EXPECT_EQ(second, first);
  EXPECT_EQ(state.inbetweenCache.Count(), 1u);
  EXPECT_EQ(LogStartingWith("AI in-between 0 -> 1 at 0.33, 2x2: ").size(), 1u);
}

TEST_F(InbetweenTest, SuccessLinesOnlyTheFirstTwentyTimesPerDepth) {
  for (int i = 1; i <= 22; ++i) ASSERT_TRUE(Make(0, 200, float(i) / 100.0f));
  EXPECT_EQ(LinesStartingWith("AI in-between 0 -> 1"), 20);
}

TEST_F(InbetweenTest, BlendAndHoldModesNeverStartTheEngine) {
  EXPECT_IN_NEW_PROCESS([this] {
    for (InbetweenMode mode : {InbetweenMode::FrameBlend, InbetweenMode::HoldDrawing}) {
      Set(InBetweens, double(mode));
      for (int32_t i = 0; i < 3; ++i) {
        // Through the host, with a plan that asks for a phase between two drawings.
        testing_support::PlanEditor() = [](PF_PreRenderExtra& extra) {
          auto* plan = static_cast<RenderPlan*>(extra.output->pre_render_data);
          plan->choices = {{0, 1, 0.5f}};
        };
        auto frame = Render(TimeAt(i));
        EXPECT_EQ(frame->copies, 0);
      }
    }
    EXPECT_EQ(LinesStartingWith("AI in-between"), 0);
    EXPECT_EQ(state.engine.engine.api, nullptr);
    EXPECT_EQ(platform::FindLoadedOnnxRuntime(), nullptr);
    EXPECT_EQ(state.inbetweenCache.Count(), 0u);
  });
}

}  // namespace
