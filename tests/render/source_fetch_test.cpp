/*
 * Checks how source frames are fetched for one host call. Inside a ScopedCall, DescribeSource
 * fills a SourceInfo, and a FetchedFrames built from it renders a frame when it is first asked
 * for, keeps it checked out and hands back the same pointer afterwards. The first frame stored
 * fixes the size that later frames must match. After each fixture test, TearDown checks that
 * suites, options and receipts have been given back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/host.h"
#include "common/log_sink.h"
#include "host/module_state.h"
#include "host/source.h"
#include "render/source_fetch.h"
#include "support/footage.h"
#include "support/temp_dir.h"

using namespace speed;

namespace {

// The factor is den / num, rounded. A zero num gives 1 instead of a division by zero, and 3/1
// gives 0.33, which would round to 0 and is raised to 1.
TEST(DownsampleFactorFor, RoundsTheHorizontalRatio) {
  struct Case {
    PF_RationalScale scale;
    int16_t factor;
  };
  const Case cases[] = {
      {{1, 1}, 1}, {{1, 2}, 2}, {{1, 3}, 3}, {{1, 4}, 4}, {{0, 1}, 1}, {{0, 0}, 1},
      {{2, 3}, 2},  // 1.5 rounds up
      {{3, 1}, 1},  // larger than full resolution: at least 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownsampleFactorFor(c.scale), c.factor) << c.scale.num << "/" << c.scale.den;
  }
}

// Footage of 10 frames of 8 x 6 pixels whose frame 7 is one pixel wider, each frame flat at
// level 1000 x (i + 1).
std::shared_ptr<velmo::MemoryFootage> FootageWithAWideFrame() {
  std::vector<std::shared_ptr<const velmo::DecodedFrame>> frames;
  for (int32_t i = 0; i < 10; ++i) {
    auto f = std::make_shared<velmo::DecodedFrame>();
    f->width = i == 7 ? 9 : 8;
    f->height = 6;
    // Fills all four channels with the level, at most 10,000 for the last frame; the loop below
    // then overwrites each fourth value, the alpha, with full scale.
    f->rgba16.assign(size_t(f->width) * 6 * 4, uint16_t(1000 * (i + 1)));
    for (size_t k = 3; k < f->rgba16.size(); k += 4) f->rgba16[k] = 65535;
    frames.push_back(std::move(f));
  }
  return std::make_shared<velmo::MemoryFootage>(std::move(frames), velmo::Rational{24, 1});
}

class SourceFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.pluginId.store(velmo::Host::kPluginId);
    footage = FootageWithAWideFrame();
    host.project() = velmo::ProjectForFootage(footage);
  }
  void TearDown() override {
    // The test body has ended by now, so its ScopedCall and FetchedFrames are already destroyed
    // and anything still counted here was leaked.
    EXPECT_EQ(host.suites().Outstanding(), 0);
    EXPECT_EQ(host.aegp().LiveOptions(), 0);
    EXPECT_EQ(host.aegp().LiveReceipts(), 0);
  }

  // How the fetch reaches the host in `call`.
  HostAccess Access(velmo::Host::ScopedCall& call) { return {call.in(), velmo::Host::kPluginId, log}; }

  testing_support::TempDir tmp;
  MemoryLog log;
  // Built from log, so it must be declared after it: members are constructed in the order of
  // declaration.
  ModuleState state{log};
  velmo::Host host;
  std::shared_ptr<velmo::MemoryFootage> footage;
};

TEST_F(SourceFetchTest, RendersEachFrameOncePerCall) {
  velmo::Host::ScopedCall call(host);
  SourceInfo info;
  ASSERT_TRUE(DescribeSource(state, call.in(), info));
  // Forgets the renders made so far, so that the counts below belong to the fetch alone.
  host.aegp().ResetRenderLog();
  FetchedFrames<Depth16> fetched(Access(call), info, 1);
  const FramePixels<Depth16>* a = fetched.FetchSourceFrame(3);
  const FramePixels<Depth16>* again = fetched.FetchSourceFrame(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(again, a);
  EXPECT_EQ(host.aegp().RenderCount(), 1);
  // A quarter frame after the frame's start.
  ASSERT_EQ(host.aegp().RenderedTimes().size(), 1u);
  const A_Time t = host.aegp().RenderedTimes()[0];
  // (3 + 0.25) / 24 is about 0.1354 s. The tolerance allows for the time being a ratio of whole
  // numbers.
  EXPECT_NEAR(double(t.value) / double(t.scale), 3.25 / 24.0, 1e-5);

  // Read where the host rendered it (rows of the host's length), in the depth asked for:
  // 1000 x 4 of 65535 is 500 of 32,768.
  EXPECT_EQ(fetched.W, 8);
  EXPECT_EQ(fetched.H, 6);
  // rowPixels is the distance between rows in pixels, padding included, so pixel (x, y) lies at y
  // * rowPixels + x; stepping by W would drift into the padding from the second row on.
  EXPECT_EQ(a->rowPixels * sizeof(PF_Pixel16), 8 * sizeof(PF_Pixel16) + velmo::kRowPadding);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      // Frame 3 has level 4,000, and 4,000 x 32,768 / 65,535 rounds to 2,000.
      ASSERT_EQ(a->pixels[size_t(y) * a->rowPixels + size_t(x)].red, 2000);
      ASSERT_EQ(a->pixels[size_t(y) * a->rowPixels + size_t(x)].alpha, 32768);
    }
  }
  ASSERT_NE(fetched.FetchSourceFrame(4), nullptr);
  EXPECT_EQ(host.aegp().RenderCount(), 2);
  EXPECT_EQ(fetched.FetchSourceFrame(3), a);  // still valid after another frame was stored
  EXPECT_EQ(host.aegp().RenderCount(), 2);
  EXPECT_EQ(host.aegp().LiveReceipts(), 2);  // both stay checked out for the call
}

TEST_F(SourceFetchTest, EveryFrameIsCheckedInWhenTheCallEnds) {
  velmo::Host::ScopedCall call(host);
  SourceInfo info;
  ASSERT_TRUE(DescribeSource(state, call.in(), info));
  {
    // This inner scope ends the fetch while the host call is still open, which shows that
    // destroying FetchedFrames returns the receipts, not the end of the call.
    FetchedFrames<Depth8> fetched(Access(call), info, 1);
    ASSERT_NE(fetched.FetchSourceFrame(1), nullptr);
    ASSERT_NE(fetched.FetchSourceFrame(2), nullptr);
    EXPECT_EQ(fetched.FetchSourceFrame(7), nullptr);  // another size: checked in at once
    EXPECT_EQ(host.aegp().LiveReceipts(), 2);
  }
  EXPECT_EQ(host.aegp().LiveReceipts(), 0);
  EXPECT_EQ(host.suites().Outstanding(), 0);
}

TEST_F(SourceFetchTest, AFailureIsNotRemembered) {
  footage->SetBrokenFrame(5);
  velmo::Host::ScopedCall call(host);
  SourceInfo info;
  ASSERT_TRUE(DescribeSource(state, call.in(), info));
  host.aegp().ResetRenderLog();
  FetchedFrames<Depth8> fetched(Access(call), info, 1);
  EXPECT_EQ(fetched.FetchSourceFrame(5), nullptr);
  // Only a stored frame sets the size, so it is still 0 after a failure.
  EXPECT_EQ(fetched.W, 0);
  EXPECT_EQ(fetched.FetchSourceFrame(5), nullptr);
  // The second request went to the host again: a failed frame may succeed later, so no null result
  // is kept for it.
  EXPECT_EQ(host.aegp().RenderCount(), 2);
  int renderLines = 0;
  for (const auto& l : log.Messages()) renderLines += l.rfind("render: RenderAndCheckoutFrame error", 0) == 0;
  EXPECT_EQ(renderLines, 2);
}

TEST_F(SourceFetchTest, AFrameOfAnotherSizeIsUnavailable) {
  velmo::Host::ScopedCall call(host);
  SourceInfo info;
  ASSERT_TRUE(DescribeSource(state, call.in(), info));
  const size_t linesBefore = log.Messages().size();
  FetchedFrames<Depth32> fetched(Access(call), info, 1);
  ASSERT_NE(fetched.FetchSourceFrame(2), nullptr);
  EXPECT_EQ(fetched.FetchSourceFrame(7), nullptr);
  EXPECT_EQ(fetched.W, 8);
  EXPECT_EQ(log.Messages().size(), linesBefore);  // without a log line

  // The first frame stored fixes the size, whichever size it has.
  FetchedFrames<Depth32> wideFirst(Access(call), info, 1);
  ASSERT_NE(wideFirst.FetchSourceFrame(7), nullptr);
  EXPECT_EQ(wideFirst.W, 9);
  EXPECT_EQ(wideFirst.FetchSourceFrame(2), nullptr);
}

TEST_F(SourceFetchTest, TheSizeIsTheHostsWorldAtTheDownsampleOnBothAxes) {
  struct Case {
    int32_t across, down;
    int32_t width, height;  // ceil(8 / across), ceil(6 / down)
  };
  // The unequal pairs catch swapped axes: 2 across and 1 down must give 4 x 6, where a swap would
  // give 8 x 3.
  const Case cases[] = {{3, 3, 3, 2}, {2, 1, 4, 6}, {1, 3, 8, 2}};
  for (const Case& c : cases) {
    velmo::FrameRequest frame;
    frame.downsampleX = c.across;
    frame.downsampleY = c.down;
    velmo::Host::ScopedCall call(host, {}, &frame);
    SourceInfo info;
    ASSERT_TRUE(DescribeSource(state, call.in(), info));
    FetchedFrames<Depth8> fetched(Access(call), info, DownsampleOf(*call.in()));
    ASSERT_NE(fetched.FetchSourceFrame(0), nullptr);
    EXPECT_EQ(fetched.W, c.width) << c.across << " x " << c.down;
    EXPECT_EQ(fetched.H, c.height) << c.across << " x " << c.down;
  }
}

}  // namespace
