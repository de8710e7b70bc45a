// Every call the effect makes into the host fails in turn. A session (global and parameter
// set-up, three parameter UI updates, two output frames with analysis, time remapping, frame
// blends and motion blur) is run once cleanly to count its host calls, then once per call with
// that call answering an error: each frame is an error, the layer passed through or the clean
// frame, and everything acquired is given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/effect_host.h"
#include "support/footage.h"

namespace {

using testing_support::SamePixels;
using testing_support::TestEntry;
using testing_support::TestState;

constexpr int32_t kWidth = 48, kHeight = 27;
// Source positions of the output frames, in thousandths of a frame: halfway between the two
// frames (blended), on the second, and on the first again with the plan emptied after
// pre-render, so that the layer passes through (the host calls of that path).
constexpr int32_t kOutputPositions[] = {500, 1000, 0};
constexpr size_t kPassThroughFrame = 2;

// Two frames of a textured background with a bright square that moves. Each of the many
// runs analyses them afresh, so they are few and small.
std::shared_ptr<velmo::MemoryFootage> TwoFrames() {
  auto pixel = [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
    const int32_t left = 6 + 12 * i;
    const bool square = x >= left && x < left + 10 && y >= 8 && y < 18;
    const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    const uint16_t v = square ? 60000 : uint16_t(9000 + (h >> 20) % 9000);
    p[0] = v;
    p[1] = uint16_t(v / 2 + 4000);
    p[2] = uint16_t(65535 - v / 2);
    p[3] = 65535;
  };
  return testing_support::MakeFootage(2, kWidth, kHeight, {24, 1}, pixel);
}

struct Frame {
  PF_Err err = PF_Err_NONE;
  std::unique_ptr<velmo::FrameRequest> request;
};

struct Session {
  PF_Err setup = PF_Err_NONE;  // of global and parameter set-up
  PF_Err uiErr = PF_Err_NONE;  // the first error of the UI updates
  std::vector<std::pair<int32_t, PF_ParamUIFlags>> uiUpdates;  // made through the host
  std::vector<Frame> frames;
  int64_t calls = 0;
  std::string failedSite;  // the host function whose call failed
  std::map<std::string, int64_t> sites;
};

// Runs the session on a fresh host and module state with host call `failAt` failing (0 =
// none) and checks that the effect gave back everything it took.
Session RunSession(AEGP_WorldType depth, int64_t failAt) {
  Session s;
  MemoryLog log;
  ModuleState state(log);
  velmo::Host host;
  TestState() = &state;
  host.project() = velmo::ProjectForFootage(TwoFrames());
  velmo::Layer& layer = *host.project().EffectLayer();
  layer.timeRemapping = true;  // the identity, so that the stream suite is asked
  layer.remapKeys = {{0.0, 0.0}, {1.0, 1.0}};
  host.calls().FailCall(failAt);

  PF_OutData out{};
  s.setup = host.SendTo(TestEntry, PF_Cmd_GLOBAL_SETUP, out);
  // A host applies no effect whose set-up failed.
  if (!s.setup) s.setup = host.SendTo(TestEntry, PF_Cmd_PARAMS_SETUP, out);
  if (!s.setup) {
    // Controls disabled, enabled, disabled again. Removal stays off for the frames: every
    // source frame is a drawing, and detection, which calls no host function, is left out
    // of the runs.
    for (RemovalMode mode : {RemovalMode::Off, RemovalMode::Smart, RemovalMode::Off}) {
      EXPECT_TRUE(host.params().SetValue(RemoveDeadFrames, double(mode)));
      PF_OutData ui{};
      const PF_Err err = host.SendTo(TestEntry, PF_Cmd_UPDATE_PARAMS_UI, ui);
      if (!s.uiErr) s.uiErr = err;
    }
    for (const velmo::ParamUiUpdate& u : host.ParamUiUpdates()) {
      s.uiUpdates.emplace_back(u.index, u.uiFlags);
    }
    EXPECT_TRUE(host.params().SetValue(InBetweens, double(InbetweenMode::FrameBlend)));
    EXPECT_TRUE(host.params().SetValue(MotionBlur, 50));
    for (size_t i = 0; i < std::size(kOutputPositions); ++i) {
      const int32_t position = kOutputPositions[i];
      testing_support::PlanEditor() = nullptr;
      if (i == kPassThroughFrame) {
        testing_support::PlanEditor() = [](PF_PreRenderExtra& extra) {
          if (auto* plan = static_cast<RenderPlan*>(extra.output->pre_render_data)) {
            plan->hasChoices = false;
          }
        };
      }
      Frame f;
      f.request = std::make_unique<velmo::FrameRequest>();
      f.request->time = {position, 1000, 24000};
      f.request->depth = depth;
      f.request->requestRect = host.LayerExtent(1);
      f.err = host.RenderFrameWith(TestEntry, *f.request);
      EXPECT_EQ(f.request->deleterCalls, 1) << "at source position " << position;
      s.frames.push_back(std::move(f));
    }
    testing_support::PlanEditor() = nullptr;
  }
  s.calls = host.calls().Count();
  s.sites = host.calls().Sites();
  s.failedSite = host.calls().FailedSite();

  SCOPED_TRACE("the failed call went to " + s.failedSite);
  EXPECT_EQ(host.suites().Outstanding(), 0);
  EXPECT_EQ(host.CheckedOutParams(), 0);
  EXPECT_EQ(host.aegp().LiveOptions(), 0);
  EXPECT_EQ(host.aegp().LiveReceipts(), 0);
  EXPECT_EQ(host.aegp().LiveStreams(), 0);
  EXPECT_EQ(host.aegp().LiveStreamValues(), 0);
  EXPECT_EQ(host.aegp().LiveProfiles(), 0);
  TestState() = nullptr;
  return s;
}

// Host functions whose failed answer the effect is built to do without, drawing another
// picture than the clean run: a result it does not check (the value stays preset), a setting
// that keeps its default, a time-remap step that changes nothing, or a source frame that
// cannot be fetched for drawing (its sample is skipped, or drawing B stands for A).
const std::set<std::string> kDrawsOnWithout = {
    "checkout_param",          "AEGP_GetItemType",           "AEGP_GetItemID",
    "AEGP_GetItemDimensions",  "AEGP_GetItemDuration",       "AEGP_GetLayerFlags",
    "AEGP_GetNewLayerStream",  "AEGP_GetNewStreamValue",     "AEGP_SetTime",
    "AEGP_SetTimeStep",        "AEGP_SetWorldType",          "AEGP_SetDownsampleFactor",
    "AcquireSuite",            "AEGP_NewFromItem",           "AEGP_RenderAndCheckoutFrame",
    "AEGP_GetReceiptWorld",    "AEGP_GetSize",               "AEGP_GetRowBytes",
    "AEGP_GetBaseAddr8",       "AEGP_GetBaseAddr16",         "AEGP_GetBaseAddr32",
};

// A frame of a run in which `failedSite` failed: an error, or the layer unchanged, or the
// frame the clean run drew, or (for a failure the effect draws on without) a drawn frame.
::testing::AssertionResult Acceptable(const Frame& f, const Frame& clean,
                                      const std::string& failedSite) {
  if (f.err) return ::testing::AssertionSuccess();
  const velmo::FrameRequest& r = *f.request;
  if (!r.output) return ::testing::AssertionFailure() << "no error and no output";
  if (r.copies == 1 && r.input && SamePixels(*r.input, *r.output)) {
    return ::testing::AssertionSuccess();
  }
  if (r.copies != 0) return ::testing::AssertionFailure() << r.copies << " copies of the layer";
  if (SamePixels(*r.output, *clean.request->output) || kDrawsOnWithout.count(failedSite)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "drew another frame than the clean run";
}

TEST(HostFailureSweep, EveryHostCallFailingInTurnIsSurvivedAndLeavesNothingHeld) {
  std::set<std::string> sites;
  int64_t points = 0;
  const std::pair<AEGP_WorldType, int> depths[] = {
      {AEGP_WorldType_8, 8}, {AEGP_WorldType_16, 16}, {AEGP_WorldType_32, 32}};
  for (const auto& [depth, bits] : depths) {
    SCOPED_TRACE(::testing::Message() << bits << " bits");
    const Session clean = RunSession(depth, 0);
    ASSERT_EQ(clean.setup, PF_Err_NONE);
    ASSERT_EQ(clean.uiErr, PF_Err_NONE);
    ASSERT_EQ(clean.uiUpdates.size(), 9u) << "three controls disabled, enabled, disabled";
    ASSERT_EQ(clean.frames.size(), std::size(kOutputPositions));
    for (size_t i = 0; i < clean.frames.size(); ++i) {
      ASSERT_EQ(clean.frames[i].err, PF_Err_NONE);
      ASSERT_EQ(clean.frames[i].request->copies, i == kPassThroughFrame ? 1 : 0)
          << "the clean run draws every frame but the one passed through";
    }
    // The session reaches every part of the effect that talks to the host.
    for (const char* site : {"AcquireSuite", "ReleaseSuite", "AEGP_RegisterWithAEGP", "add_param",
                             "PF_UpdateParamUI", "checkout_param", "checkin_param", "abort",
                             "checkout_layer", "checkout_layer_pixels", "checkout_output",
                             "PF_GetPixelFormat", "AEGP_GetNewStreamValue",
                             "AEGP_GetNewWorkingSpaceColorProfile", "AEGP_RenderAndCheckoutFrame",
                             "AEGP_GetBaseAddr16", "AEGP_CheckinFrame"}) {
      EXPECT_EQ(clean.sites.count(site), 1u) << site;
    }
    for (const auto& [site, n] : clean.sites) sites.insert(site);
    std::printf("%d-bit session: %lld host calls\n", bits, static_cast<long long>(clean.calls));

    for (int64_t n = 1; n <= clean.calls; ++n) {
      SCOPED_TRACE(::testing::Message() << "host call " << n << " fails");
      const Session run = RunSession(depth, n);
      // The calls before the failing one are those of the clean run, so it was reached.
      ASSERT_GE(run.calls, n);
      // The UI updates: an error, the clean run's, or one left out that the host refused.
      EXPECT_TRUE(run.uiErr || run.setup || run.uiUpdates == clean.uiUpdates ||
                  run.failedSite == "PF_UpdateParamUI")
          << run.failedSite << " failed; " << run.uiUpdates.size() << " UI updates";
      for (size_t i = 0; i < run.frames.size(); ++i) {
        EXPECT_TRUE(Acceptable(run.frames[i], clean.frames[i], run.failedSite))
            << run.failedSite << " failed; at source position " << kOutputPositions[i] / 1000.0;
      }
      // One failing run says enough; the rest would repeat it.
      if (::testing::Test::HasFailure()) return;
      ++points;
    }
  }
  std::string names;
  for (const std::string& site : sites) names += " " + site;
  std::printf("swept %lld failing host calls over %zu host functions:%s\n",
              static_cast<long long>(points), sites.size(), names.c_str());
}

}  // namespace
