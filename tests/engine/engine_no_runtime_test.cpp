// The engine in a folder without the runtime, in a process that has not loaded one.
#include <gtest/gtest.h>

#include "engine/engine_test_support.h"
#include "common/log_sink.h"
#include "engine/inbetween_engine.h"

using namespace speed;

namespace {

TEST(EngineWithoutRuntime, ReportsTheMissingLibrary) {
  // Stops the test at once if a runtime is already in the process, since the expectations below
  // only mean something when there is none to find.
  ASSERT_EQ(platform::FindLoadedOnnxRuntime(), nullptr);
  InbetweenEngine engine;
  std::string message;
  EXPECT_FALSE(engine.OpenEngine(enginetest::ModelFile("blend_float"), message));
  EXPECT_EQ(message,
            std::string(platform::OnnxRuntimeLibraryName()) + " not found next to After Effects");
  EXPECT_TRUE(engine.openFailed);
  EXPECT_EQ(engine.api, nullptr);
  // A separate, empty string shows that the second attempt writes the reason itself rather than
  // leaving the first one's text in place.
  std::string again;
  EXPECT_FALSE(engine.OpenEngine(enginetest::ModelFile("blend_float"), again));
  EXPECT_EQ(again, message);
}

TEST(EngineWithoutRuntime, StartLogsOnceAndMakesOpticalFlowAfterwards) {
  EXPECT_IN_FRESH_PROCESS([] {
    MemoryLog log;
    EngineState state(log);
    // The first call fails and logs; the second must fail silently, because the comparison with a
    // one-element list below also rejects a repeated line.
    EXPECT_FALSE(state.Ready());
    EXPECT_FALSE(state.Ready());
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"AI in-betweens unavailable (" +
                                       std::string(platform::OnnxRuntimeLibraryName()) +
                                       " not found next to After Effects): using optical flow"});
  });
}

}  // namespace
