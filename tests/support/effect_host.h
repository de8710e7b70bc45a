// The effect's code linked into a test, driven by the host core: a fresh process-wide state
// for every test (its log kept in memory), global and parameter set-up done, footage made in
// memory, and output frames rendered through smart pre-render and smart render exactly as
// the `velmo` command renders them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "core/host.h"
#include "host/entry.h"
#include "host/module_state.h"
#include "host/params.h"
#include "host/retime.h"
#include "host/source.h"
#include "render/smart_render.h"
#include "retime/retime_plan.h"
#include "support/temp_dir.h"

using namespace speed;

namespace testing_support {

// Called with the plan that smart pre-render handed to the host, before smart render reads
// it; lets a test draw a plan of its own making through the whole host path.
inline std::function<void(PF_PreRenderExtra&)>& PlanEditor() {
  static std::function<void(PF_PreRenderExtra&)> editor;
  return editor;
}

// The state that TestEntry dispatches with: the running test's.
inline ModuleState*& TestState() {
  static ModuleState* state = nullptr;
  return state;
}

// The effect's dispatch with the test's state, and PlanEditor applied after every smart
// pre-render.
inline PF_Err TestEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                        PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  const PF_Err err = DispatchCommand(*TestState(), cmd, in_data, out_data, params, output, extra);
  if (cmd == PF_Cmd_SMART_PRE_RENDER && PlanEditor()) {
    PlanEditor()(*static_cast<PF_PreRenderExtra*>(extra));
  }
  return err;
}

// Runs body in a new process (the test executable started again), so that what the process
// has loaded (libraries, the runtime) is what a fresh start would have; fails when a check
// inside fails.
#define EXPECT_IN_NEW_PROCESS(...)                                                  \
  do {                                                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                 \
    EXPECT_EXIT(                                                                    \
        {                                                                           \
          ::testing_support::ReportFailuresOnStandardError();                       \
          (__VA_ARGS__)();                                                          \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);                         \
        },                                                                          \
        ::testing::ExitedWithCode(0), "");                                          \
  } while (0)

// Copies every failed check to standard error, where the parent process shows it.
inline void ReportFailuresOnStandardError() {
  struct Reporter : ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
      if (r.failed()) fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?",
                              r.line_number(), r.message());
    }
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new Reporter);
}

// A rendered world's pixel (x, y) as the pixel type P.
template <class P>
const P& PixelAt(const velmo::HostWorld& world, int32_t x, int32_t y) {
  return reinterpret_cast<const P*>(world.Row(y))[x];
}

// True when the two worlds have the same type, size and pixels.
inline bool SamePixels(const velmo::HostWorld& a, const velmo::HostWorld& b) {
  if (a.type() != b.type() || a.width() != b.width() || a.height() != b.height()) return false;
  const size_t rowSize = size_t(a.width()) * velmo::HostWorld::PixelBytes(a.type());
  for (int32_t y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), rowSize) != 0) return false;
  }
  return true;
}

class EffectHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestState() = &state;
    PlanEditor() = nullptr;
    PF_OutData out{};
    ASSERT_EQ(host.SendTo(TestEntry, PF_Cmd_GLOBAL_SETUP, out), PF_Err_NONE);
    ASSERT_EQ(host.SendTo(TestEntry, PF_Cmd_PARAMS_SETUP, out), PF_Err_NONE);
  }
  void TearDown() override {
    PlanEditor() = nullptr;
    TestState() = nullptr;
    EXPECT_EQ(host.suites().Outstanding(), 0);
    EXPECT_EQ(host.aegp().LiveOptions(), 0);
    EXPECT_EQ(host.aegp().LiveReceipts(), 0);
  }

  void UseFootage(std::shared_ptr<velmo::Footage> footage) {
    host.project() = velmo::ProjectForFootage(std::move(footage));
  }
  void Set(ParamIndex index, double value) { ASSERT_TRUE(host.params().SetValue(index, value)); }

  // The call time of source position `position` (frames of a 24 fps source shown at
  // `speed` source frames per output frame).
  static velmo::CallTime TimeAt(double position, double speed = 1.0) {
    constexpr A_u_long kScale = 24000;
    return {A_long(std::llround(position * 1000.0)), A_long(std::llround(speed * 1000.0)), kScale};
  }

  // Renders one frame through the effect at `time`; the whole layer is requested unless a
  // request rectangle is given.
  std::unique_ptr<velmo::FrameRequest> Render(const velmo::CallTime& time,
                                              AEGP_WorldType depth = AEGP_WorldType_8,
                                              const PF_LRect* request = nullptr,
                                              PF_Err* result = nullptr) {
    auto frame = std::make_unique<velmo::FrameRequest>();
    frame->time = time;
    frame->depth = depth;
    frame->requestRect = request ? *request : host.LayerExtent(1);
    const PF_Err err = host.RenderFrameWith(TestEntry, *frame);
    if (result) {
      *result = err;
    } else {
      EXPECT_EQ(err, PF_Err_NONE);
    }
    EXPECT_EQ(frame->deleterCalls, 1);
    return frame;
  }

  // Builds the plan of the current settings at `time`.
  RenderPlan Plan(const velmo::CallTime& time) {
    velmo::Host::ScopedCall call(host, time);
    return BuildRetimePlan(state, call.in());
  }

  // Log lines written since the test began.
  std::vector<std::string> Log() const { return log.Messages(); }
  // Those that begin with `prefix`.
  std::vector<std::string> LogStartingWith(const std::string& prefix) const {
    return log.MessagesStartingWith(prefix);
  }

  // What smart render would draw with, for tests that call the drawing routine directly.
  DrawServices Drawing() { return {state.pluginId.load(), state.log, inbetweens}; }

  TempDir tmp;
  MemoryLog log;
  ModuleState state{log};
  InbetweenServices inbetweens = state.Inbetweens();
  velmo::Host host;
};

}  // namespace testing_support
