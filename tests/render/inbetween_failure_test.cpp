// In-betweens whose inference fails, made by optical flow instead. This executable lies in a folder of its own with the
// runtime and, under the model's file name, a generated model that declares the interface of
// the real network (so it opens) but answers with one plane instead of three, so that every
// inference fails.
#include <gtest/gtest.h>

#include <string>

#include "drawing_fixture.h"
#include "render/inbetween.h"

using namespace speed;

namespace {

constexpr const char* kFailureLine =
    "AI in-between failed (the model's output is not three planes of the input's size and "
    "type): optical flow instead";

class InbetweenFailureTest : public testing_support::DrawingTest {
 protected:
  template <class Depth>
  InbetweenImage Make(float t) {
    const PixelList<Depth> A(4), B(4);
    RenderPlan plan;
    plan.source.itemId = 1;
    plan.inbetweenMode = int32_t(InbetweenMode::AiInterpolation);
    return MakeInbetween<Depth>(plan, {0, 1, t}, PixelsOf<Depth>(A, 2), PixelsOf<Depth>(B, 2), 2, 2, inbetweens);
  }
  int FailureLines() const {
    int n = 0;
    for (const auto& l : Log()) n += l == kFailureLine;
    return n;
  }
};

TEST_F(InbetweenFailureTest, FailuresFallBackToOpticalFlowAndAreLoggedFiveTimesPerDepth) {
  // The same key every time: a failure is not stored, so each call tries the engine again.
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(Make<Depth8>(0.5f));
    EXPECT_EQ(FailureLines(), std::min(i, 5)) << i;
  }
  EXPECT_EQ(state.inbetweenCache.Count(), 0u);
  // Another depth counts its own failures.
  EXPECT_TRUE(Make<Depth16>(0.5f));
  EXPECT_EQ(FailureLines(), 6);
  EXPECT_TRUE(Make<Depth32>(0.5f));
  EXPECT_EQ(FailureLines(), 7);
  // The engine itself opened: these were failures of the inference.
  EXPECT_EQ(LogStartingWith("AI in-betweens ready").size(), 1u);
}

// Flat drawings have no motion to find: the flow's in-between is their mix.
TEST_F(InbetweenFailureTest, TheFrameIsMadeByOpticalFlowInstead) {
  Set(InBetweens, double(InbetweenMode::AiInterpolation));
  bool drawn = false;
  auto out = Draw(AEGP_WorldType_8, {{0, 1, 0.25f}}, &drawn, {0, 0, 64, 36},
                  InbetweenMode::AiInterpolation);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(testing_support::PixelAt<PF_Pixel8>(*out, 0, 0).red, 125);
  EXPECT_EQ(LogStartingWith("AI in-betweens ready on the CPU").size(), 1u);
  EXPECT_EQ(LogStartingWith("AI in-between failed (").size(), 1u);
}

}  // namespace
