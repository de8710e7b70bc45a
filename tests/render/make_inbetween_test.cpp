// MakeInbetween with an interpolator of the test's own: what reaches the network, what is
// kept, and what is logged, without a runtime or a host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "render/inbetween.h"

using namespace speed;

namespace {

// Answers with the mean of its two inputs, or fails when told to; counts what it was asked.
class StandInInterpolator final : public Interpolator {
 public:
  bool Ready() override {
    ++readyCalls;
    return ready;
  }
  bool Interpolate(const ImageRows& rowsA, const ImageRows& rowsB, int32_t w, int32_t h, float,
                   std::vector<float>& out, std::string& message) override {
    ++runs;
    const std::vector<float> a = Read(rowsA, w, h), b = Read(rowsB, w, h);
    lastInput = a;
    if (fails) {
      message = "stand-in refused";
      return false;
    }
    out.resize(a.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = (a[i] + b[i]) * 0.5f;
    return true;
  }
  static std::vector<float> Read(const ImageRows& rows, int32_t w, int32_t h) {
    std::vector<float> image(size_t(w) * size_t(h) * 3);
    for (int32_t y = 0; y < h; ++y) rows(y, image.data() + size_t(y) * size_t(w) * 3);
    return image;
  }
  bool ready = true;
  bool fails = false;
  int readyCalls = 0;
  int runs = 0;
  std::vector<float> lastInput;
};

class MakeInbetweenTest : public ::testing::Test {
 protected:
  template <class Depth>
  InbetweenImage Make(typename Depth::Pixel a, typename Depth::Pixel b, float t, float gamma = 1.0f,
                      InbetweenMode mode = InbetweenMode::AiInterpolation, uint64_t generation = 0) {
    const PixelList<Depth> A(4, a), B(4, b);
    RenderPlan plan;
    plan.source.itemId = 3;
    plan.analysisGeneration = generation;
    plan.inbetweenMode = int32_t(mode);
    plan.gamma = gamma;
    return MakeInbetween<Depth>(plan, {0, 2, t}, PixelsOf<Depth>(A, 2), PixelsOf<Depth>(B, 2), 2, 2, services);
  }

  StandInInterpolator network;
  InbetweenCache cache;
  MemoryLog log;
  InbetweenLogLimits limits;
  FlowCache flows;
  InbetweenServices services{cache, network, log, limits, flows};
};

TEST_F(MakeInbetweenTest, OnlyTheAiModeAsksTheInterpolator) {
  for (InbetweenMode mode : {InbetweenMode::FrameBlend, InbetweenMode::HoldDrawing}) {
    EXPECT_FALSE(Make<Depth8>({255, 0, 0, 0}, {255, 255, 255, 255}, 0.5f, 1.0f, mode));
  }
  EXPECT_TRUE(Make<Depth8>({255, 0, 0, 0}, {255, 255, 255, 255}, 0.5f, 1.0f, InbetweenMode::OpticalFlow));
  EXPECT_EQ(network.readyCalls, 0);
  EXPECT_EQ(flows.Count(), 1u);
  EXPECT_TRUE(log.MessagesStartingWith("AI in-between").empty());
}

// Without the network, the AI mode makes the optical flow's in-between: the same picture as
// the flow mode, from the same kept flows, and nothing in the in-between cache.
TEST_F(MakeInbetweenTest, WithoutTheNetworkTheAiModeMakesOpticalFlow) {
  network.ready = false;
  const InbetweenImage ai = Make<Depth8>({255, 0, 90, 0}, {255, 255, 30, 255}, 0.25f);
  const InbetweenImage flow =
      Make<Depth8>({255, 0, 90, 0}, {255, 255, 30, 255}, 0.25f, 1.0f, InbetweenMode::OpticalFlow);
  ASSERT_TRUE(ai);
  ASSERT_TRUE(flow);
  EXPECT_EQ(*ai, *flow);
  EXPECT_NEAR((*ai)[0], 0.25f, 1e-6f);  // flat drawings: the mix of their reds
  EXPECT_EQ(network.runs, 0);
  EXPECT_EQ(cache.Count(), 0u);
  // Another phase of the same pair (a motion-blur sample, slowed footage) reuses its flows.
  EXPECT_TRUE(Make<Depth8>({255, 0, 90, 0}, {255, 255, 30, 255}, 0.75f));
  EXPECT_EQ(flows.Count(), 1u);
  EXPECT_EQ(log.MessagesStartingWith("optical flow 0 -> 2, 2x2: ").size(), 1u);
}

TEST_F(MakeInbetweenTest, ValuesReachTheNetworkGammaEncodedAndComeBackDecoded) {
  const InbetweenImage image = Make<Depth16>({32768, 8192, 0, 32768}, {32768, 8192, 32768, 0}, 0.5f, 2.2f);
  ASSERT_TRUE(image);
  ASSERT_EQ(network.lastInput.size(), 12u);
  EXPECT_FLOAT_EQ(network.lastInput[0], std::pow(0.25f, 1.0f / 2.2f));  // red of A
  EXPECT_EQ(network.lastInput[1], 0.0f);                                // green of A
  EXPECT_EQ(network.lastInput[2], 1.0f);                                // blue of A
  EXPECT_NEAR((*image)[0], 0.25f, 1e-6f);                               // the same red, decoded
  EXPECT_NEAR((*image)[1], std::pow(0.5f, 2.2f), 1e-6f);
  EXPECT_EQ(cache.Keys(), std::vector<std::string>{"3#0/0/2/0.5000/2x2/2/2.20"});
}

TEST_F(MakeInbetweenTest, AKeptInBetweenIsNotMadeAgain) {
  const InbetweenImage first = Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.25f);
  const InbetweenImage again = Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.25f);
  ASSERT_TRUE(first);
  EXPECT_EQ(again, first);
  EXPECT_EQ(network.runs, 1);
  EXPECT_EQ(log.MessagesStartingWith("AI in-between 0 -> 2 at 0.25, 2x2: ").size(), 1u);
}

// The source sampled again (its footage replaced): the same drawings and phase are new
// pictures, so the in-between is made again from them, not taken from the cache.
TEST_F(MakeInbetweenTest, ANewSamplingOfTheSourceIsNotServedTheOldInBetween) {
  constexpr auto kAi = InbetweenMode::AiInterpolation;
  const InbetweenImage old = Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.25f, 1.0f, kAi, 1);
  const InbetweenImage fresh = Make<Depth8>({255, 200, 0, 0}, {255, 0, 0, 200}, 0.25f, 1.0f, kAi, 2);
  ASSERT_TRUE(old);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(network.runs, 2);
  EXPECT_NEAR((*fresh)[0], 0.5f * 200.0f / 255.0f, 1e-6f);  // the mean of the new reds
  EXPECT_NEAR((*fresh)[2], 0.5f * 200.0f / 255.0f, 1e-6f);  // and blues
  // The new sampling's in-between is kept for the new sampling.
  EXPECT_EQ(Make<Depth8>({255, 200, 0, 0}, {255, 0, 0, 200}, 0.25f, 1.0f, kAi, 2), fresh);
  EXPECT_EQ(network.runs, 2);
}

TEST_F(MakeInbetweenTest, FailuresAreNotKeptButMadeByOpticalFlowAndLoggedFiveTimesPerDepth) {
  network.fails = true;
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(Make<Depth8>({255, 1, 2, 3}, {255, 4, 5, 6}, 0.5f));
  EXPECT_TRUE(Make<Depth32>({1, 0.1f, 0.2f, 0.3f}, {1, 0.4f, 0.5f, 0.6f}, 0.5f));
  EXPECT_EQ(network.runs, 8);
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(flows.Count(), 2u);  // one pair per depth, estimated once each
  EXPECT_EQ(log.MessagesStartingWith("AI in-between failed (stand-in refused): optical flow instead").size(), 6u);
}

// Drawings moved into a frame's camera are read through the move by the network and by the
// flow: their in-betweens are those of the whole moved copies, to the bit.
class MovedInbetweenTest : public MakeInbetweenTest {
 protected:
  static constexpr int32_t kW = 48, kH = 32;

  // A texture moved by (dx, dy), with a square that stays on the screen.
  template <class Depth>
  static PixelList<Depth> Scene(double dx, double dy) {
    PixelList<Depth> p(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const double u = x - dx, v = y - dy;
        double t = 0.5 + 0.3 * std::sin(u * 0.5) * std::cos(v * 0.4);
        if (x >= 30 && x < 40 && y >= 8 && y < 18) t = 0.05;
        auto& px = p[size_t(y) * kW + size_t(x)];
        using C = decltype(px.red);
        px = {C(Depth::kMax), C(t * Depth::kMax), C((1 - t) * Depth::kMax), C(0.5 * t * Depth::kMax)};
      }
    }
    return p;
  }

  template <class Depth>
  void ExpectMovedAsCopies(InbetweenMode mode) {
    struct Case {
      CameraOffset moveA, moveB;
    };
    RenderPlan plan;
    plan.inbetweenMode = int32_t(mode);
    plan.gamma = 2.2f;
    for (const Case c : {Case{{2.5, -1.25}, {-3, 0.5}}, Case{{1.75, 0}, {0, 0}}}) {
      SCOPED_TRACE(testing::Message() << "move A " << c.moveA.x << "," << c.moveA.y);
      const PixelList<Depth> a = Scene<Depth>(0, 0), b = Scene<Depth>(3, 1), frame = Scene<Depth>(2, -1);
      const MovedDrawing<Depth> A(PixelsOf<Depth>(a, kW), PixelsOf<Depth>(frame, kW), kW, kH, c.moveA);
      const MovedDrawing<Depth> B(PixelsOf<Depth>(b, kW), PixelsOf<Depth>(frame, kW), kW, kH, c.moveB);
      PixelList<Depth> copyA, copyB;
      const FramePixels<Depth> wholeA = A.Whole(copyA), wholeB = B.Whole(copyB);
      flows.Clear();
      cache.Clear();
      const InbetweenImage through = MakeInbetween<Depth>(plan, {0, 2, 0.4f}, A, B, kW, kH, services, 5);
      const std::vector<float> throughInput = network.lastInput;
      flows.Clear();
      cache.Clear();
      const InbetweenImage copies = MakeInbetween<Depth>(plan, {0, 2, 0.4f}, wholeA, wholeB, kW, kH, services, 5);
      ASSERT_TRUE(through);
      ASSERT_TRUE(copies);
      EXPECT_TRUE(*through == *copies);
      EXPECT_TRUE(throughInput == network.lastInput);
    }
  }
};

TEST_F(MovedInbetweenTest, TheFlowAndTheNetworkReadMovedDrawingsAsTheirMovedCopies) {
  for (InbetweenMode mode : {InbetweenMode::OpticalFlow, InbetweenMode::AiInterpolation}) {
    SCOPED_TRACE(int(mode));
    network.lastInput.clear();
    ExpectMovedAsCopies<Depth8>(mode);
    ExpectMovedAsCopies<Depth16>(mode);
    ExpectMovedAsCopies<Depth32>(mode);
    EXPECT_EQ(network.lastInput.empty(), mode == InbetweenMode::OpticalFlow);
  }
}

}  // namespace

namespace {

// Every request is counted as served, made or neither (a failure); only verbose runs write
// the counts, after each request. Blend and hold requests are not requests of the cache.
TEST_F(MakeInbetweenTest, RequestsAreCountedAndLoggedOnlyWhenAsked) {
  for (bool logCounts : {false, true}) {
    cache.Clear();
    log.Clear();
    limits.counts.requests = 0;
    limits.counts.served = 0;
    limits.counts.made = 0;
    limits.logCounts = logCounts;
    network.fails = false;
    Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.25f);                     // made
    Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.25f);                     // served
    Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.5f, 1.0f, InbetweenMode::FrameBlend);
    network.fails = true;
    Make<Depth8>({255, 10, 20, 30}, {255, 30, 40, 50}, 0.75f);                     // failed
    EXPECT_EQ(limits.counts.requests.load(), 3u);
    EXPECT_EQ(limits.counts.served.load(), 1u);
    EXPECT_EQ(limits.counts.made.load(), 1u);
    const std::vector<std::string> lines = log.MessagesStartingWith("in-between cache: ");
    if (logCounts) {
      EXPECT_EQ(lines, (std::vector<std::string>{"in-between cache: served 0 of 1 requests, made 1",
                                                 "in-between cache: served 1 of 2 requests, made 1",
                                                 "in-between cache: served 1 of 3 requests, made 1"}));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
