// The effect inside compositions that carry it again, and on several render threads at once:
// the host renders a composition whose shown layer has the effect through the effect, on the
// calling thread, while the outer effect is sampling that composition.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "support/effect_host.h"
#include "support/footage.h"

using namespace speed;

namespace {

using testing_support::EffectHostTest;
using testing_support::SamePixels;

constexpr int32_t kWidth = 64, kHeight = 36;

// Runs `body` on a thread of its own; a deadlock fails the test program instead of stalling it.
template <class Body>
void FinishesInTime(Body body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "the render did not finish within a minute: it hangs\n");
    std::abort();
  }
  done.get();
}

class NestedEffectTest : public EffectHostTest {
 protected:
  void SetUp() override {
    EffectHostTest::SetUp();
    Set(InBetweens, double(InbetweenMode::FrameBlend));
    // Every frame is a drawing: each effect shows its source frames exactly.
    Set(RemoveDeadFrames, double(RemovalMode::Off));
  }

  velmo::Project& P() { return host.project(); }
  void AddComp(int32_t id, int32_t source, bool effect) {
    P().AddComp(id, kWidth, kHeight, {1, 24}, {1, 2});  // 12 frames
    velmo::Layer layer;
    layer.sourceItem = source;
    layer.effect = effect;
    P().Find(id)->layers.push_back(layer);
  }

  // Renders layer `layer` of composition `comp` through the effect at frame `frame`.
  std::unique_ptr<velmo::FrameRequest> RenderLayer(int32_t comp, int32_t layer, int32_t frame,
                                                   PF_Err& err) {
    auto request = std::make_unique<velmo::FrameRequest>();
    request->comp = comp;
    request->layer = layer;
    request->time = TimeAt(frame);
    request->requestRect = host.LayerExtent(comp, layer, 1, 1);
    err = host.RenderFrameWith(testing_support::TestEntry, *request);
    return request;
  }

  // The footage frame itself, as the host renders it.
  std::shared_ptr<velmo::HostWorld> FootageFrame(int32_t item, int32_t frame) {
    std::string error;
    auto world = P().Render(item, (frame + 0.25) / 24.0, AEGP_WorldType_8, 1, error);
    EXPECT_TRUE(world) << error;
    return world;
  }

  int32_t Lines(const std::string& prefix) { return int32_t(LogStartingWith(prefix).size()); }
  int32_t LinesWith(const std::string& words) {
    int32_t n = 0;
    for (const std::string& line : Log()) n += line.find(words) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(NestedEffectTest, AnEffectInsideACompositionSampledByAnotherRunsInsideIt) {
  P() = velmo::Project();
  P().AddFootage(1, testing_support::MakeFlatFootage(12, kWidth, kHeight));
  AddComp(2, 1, true);   // the inner effect, on the footage
  AddComp(3, 2, false);  // the outer effect's layer, on the inner composition
  P().SetEffectLayer(3, 0);

  std::unique_ptr<velmo::FrameRequest> frame;
  FinishesInTime([&] { frame = Render(TimeAt(5)); });
  ASSERT_TRUE(frame->output);
  EXPECT_TRUE(SamePixels(*frame->output, *FootageFrame(1, 5)));
  // Each effect sampled its own source once: the outer one through the inner effect.
  EXPECT_EQ(Lines("analysed source 1: 12 frames"), 1);
  EXPECT_EQ(Lines("analysed source 2: 12 frames"), 1);
  EXPECT_EQ(frame->copies, 0);
}

// One thread's sampling of its source is held inside a host render until another thread has
// rendered a frame of a second source: a lock held across the host render would stop that.
TEST_F(NestedEffectTest, ASamplingInProgressDoesNotHoldUpAnotherSource) {
  P() = velmo::Project();
  P().AddFootage(1, testing_support::MakeFlatFootage(12, kWidth, kHeight));
  P().AddFootage(4, testing_support::MakeFlatFootage(12, kWidth, kHeight, {24, 1}));
  AddComp(2, 1, true);
  AddComp(5, 4, true);
  P().SetEffectLayer(2, 0);

  std::mutex m;
  std::condition_variable changed;
  bool otherDone = false, held = false, otherFinishedMeanwhile = false;
  std::thread::id first;
  host.onAbortCheck = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (std::this_thread::get_id() != first || held) return false;
    held = true;
    changed.notify_all();
    otherFinishedMeanwhile = changed.wait_for(lock, std::chrono::seconds(20), [&] { return otherDone; });
    return false;
  };

  PF_Err errFirst = PF_Err_NONE, errOther = PF_Err_NONE;
  std::unique_ptr<velmo::FrameRequest> a, b;
  FinishesInTime([&] {
    std::thread one([&] {
      {
        std::lock_guard<std::mutex> lock(m);
        first = std::this_thread::get_id();
      }
      a = RenderLayer(2, 0, 3, errFirst);
    });
    {
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return held; });
    }
    b = RenderLayer(5, 0, 7, errOther);
    {
      std::lock_guard<std::mutex> lock(m);
      otherDone = true;
    }
    changed.notify_all();
    one.join();
  });
  host.onAbortCheck = nullptr;
  EXPECT_TRUE(otherFinishedMeanwhile);
  ASSERT_EQ(errFirst, PF_Err_NONE);
  ASSERT_EQ(errOther, PF_Err_NONE);
  EXPECT_TRUE(SamePixels(*a->output, *FootageFrame(1, 3)));
  EXPECT_TRUE(SamePixels(*b->output, *FootageFrame(4, 7)));
}

// Composition 10 shows its layer with the effect on composition 11, which shows composition
// 10: sampling 11 runs the effect on 11 again. That layer passes through with one line, and
// the layer asked for passes through too; nothing waits for ever.
TEST_F(NestedEffectTest, ASourceThatSamplesItselfPassesThroughWithOneLine) {
  P() = velmo::Project();
  AddComp(10, 11, true);
  AddComp(11, 10, false);
  P().SetEffectLayer(10, 0);

  for (int32_t frame : {3, 4}) {
    std::unique_ptr<velmo::FrameRequest> request;
    FinishesInTime([&] { request = Render(TimeAt(frame)); });
    EXPECT_EQ(request->copies, 1) << frame;
  }
  EXPECT_EQ(Lines("source 11 samples itself through its compositions: the layer passes through"), 1);
  EXPECT_EQ(LinesWith("samples itself"), 1);
  EXPECT_EQ(LinesWith("could not render"), 0);
  EXPECT_EQ(LinesWith("analysed source"), 0);
}

// Animated detection settings: one detection per distinct value, for the last six values.
TEST_F(NestedEffectTest, KeptDetectionsAreOnePerDistinctSettingAndTheLeastRecentGoes) {
  UseFootage(testing_support::MakeFlatFootage(12, kWidth, kHeight));
  Set(RemoveDeadFrames, double(RemovalMode::Smart));
  const std::string detected = "frames are drawings";
  struct Step {
    double sensitivity;
    int32_t detections;  // after the plan of this value
  };
  const Step steps[] = {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}, {60, 6}, {70, 7},
                        {70, 7}, {20, 7},  // still kept
                        {10, 8}};           // the least recently used, dropped at 70
  for (const Step& s : steps) {
    Set(Sensitivity, s.sensitivity);
    Plan(TimeAt(3));
    EXPECT_EQ(LinesWith(detected), s.detections) << s.sensitivity;
  }

  // Keyframed: a new value every two frames, alternating; two values, two more detections.
  for (int32_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(host.params().SetValueAt(Sensitivity, (i - 0.5) / 24.0, i % 4 < 2 ? 35 : 65));
  }
  for (int32_t i = 0; i < 12; ++i) Plan(TimeAt(i));
  EXPECT_EQ(LinesWith(detected), 10);
  EXPECT_EQ(Lines("analysed source 1"), 1);
}

// A source whose pictures changed is sampled again under a new generation, which the plan
// carries to the in-between keys; an unchanged one keeps its generation.
TEST_F(NestedEffectTest, ANewSamplingGivesPlansANewGeneration) {
  UseFootage(testing_support::MakeFlatFootage(12, kWidth, kHeight));
  const uint64_t first = Plan(TimeAt(3)).analysisGeneration;
  EXPECT_GT(first, 0u);
  EXPECT_EQ(Plan(TimeAt(5)).analysisGeneration, first);
  UseFootage(testing_support::MakeFootage(12, kWidth, kHeight, {24, 1},
                                          [](int32_t, int32_t, int32_t, uint16_t* p) {
                                            p[0] = p[1] = p[2] = 50000;
                                            p[3] = 65535;
                                          }));
  EXPECT_GT(Plan(TimeAt(5)).analysisGeneration, first);
  EXPECT_EQ(Lines("source 1 changed at frame 5: analysing again"), 1);
}

}  // namespace
