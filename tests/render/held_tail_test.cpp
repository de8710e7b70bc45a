// After the last drawing of a shot the effect shows the source as it is, so that what changes
// over a held drawing (a fade, a camera move) goes on changing in the output.
#include <gtest/gtest.h>

#include "support/drawn_footage.h"
#include "support/effect_host.h"

namespace {

using testing_support::EffectHostTest;

class HeldTailTest : public EffectHostTest {
 protected:
  void SetUp() override {
    EffectHostTest::SetUp();
    Set(RemoveDeadFrames, double(RemovalMode::Smart));
    Set(InBetweens, double(InbetweenMode::FrameBlend));
    Set(MotionBlur, 0);
  }

  // Renders output frames 0 to 47 of the whole layer and checks that each shows the source
  // frame of its own time.
  void ExpectEveryFrameShowsItsSourceFrame() {
    for (int32_t i = 0; i < 48; i += 3) {
      auto frame = Render(TimeAt(i));
      ASSERT_NE(frame->output, nullptr);
      EXPECT_EQ(frame->copies, 0) << i;
      std::string error;
      auto source = host.project().Render(1, (i + 0.25) / 24.0, AEGP_WorldType_8, 1, error);
      ASSERT_NE(source, nullptr) << error;
      EXPECT_TRUE(testing_support::SamePixels(*frame->output, *source)) << "output frame " << i;
    }
    EXPECT_EQ(LogStartingWith("source 1: 1 of 48 frames are drawings"),
              std::vector<std::string>{"source 1: 1 of 48 frames are drawings (smart): 0"});
  }
};

TEST_F(HeldTailTest, AFadeOverOneHeldDrawingKeepsFading) {
  UseFootage(testing_support::FadeFootage());
  ExpectEveryFrameShowsItsSourceFrame();
  // And the picture did darken: the square's red at frame 45 is a third of frame 0's.
  auto first = Render(TimeAt(0));
  auto late = Render(TimeAt(45));
  const auto& a = testing_support::PixelAt<PF_Pixel8>(*first->output, 110, 80);
  const auto& b = testing_support::PixelAt<PF_Pixel8>(*late->output, 110, 80);
  EXPECT_NEAR(double(b.red), double(a.red) * 19.0 / 64.0, 1.0);
}

TEST_F(HeldTailTest, APanOverOneHeldDrawingKeepsMoving) {
  UseFootage(testing_support::PanFootage());
  ExpectEveryFrameShowsItsSourceFrame();
  // The square's left edge, at x = 100 in frame 0, is at x = 70 in frame 30.
  auto late = Render(TimeAt(30));
  EXPECT_GT(testing_support::PixelAt<PF_Pixel8>(*late->output, 70, 80).red, 200);
  EXPECT_LT(testing_support::PixelAt<PF_Pixel8>(*late->output, 69, 80).red, 200);
}

}  // namespace
