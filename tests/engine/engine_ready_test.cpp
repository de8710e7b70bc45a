// The process-wide engine started from a folder that holds the runtime and, under the
// model's file name, the generated blend model.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "common/log_sink.h"
#include "engine/inbetween_engine.h"

using namespace speed;

namespace {

TEST(EngineReady, TwoThreadsAtOnceStartTheEngineOnce) {
  EXPECT_IN_FRESH_PROCESS([] {
    MemoryLog log;
    EngineState state(log);
    std::barrier meeting(2);
    bool ready[2] = {false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        meeting.arrive_and_wait();
        ready[i] = state.Ready();
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(ready[0]);
    EXPECT_TRUE(ready[1]);
    EXPECT_TRUE(state.Ready());
    const auto lines = log.Messages();
    ASSERT_EQ(lines.size(), 1u);
    // The line names where the engine runs: the CPU here, and on Windows DirectML when there
    // is a device for it, which Wine has not.
    const bool gpu = state.engine.useDirectML;
    std::printf("the engine runs on the %s\n", gpu ? "GPU (DirectML)" : "CPU");
#ifdef _WIN32
    if (enginetest::RunningUnderWine()) {
      EXPECT_FALSE(gpu);
    }
#else
    EXPECT_FALSE(gpu);
#endif
    const std::string where = gpu ? R"(GPU \(DirectML\))" : "CPU, slow";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("AI in-betweens ready on the " + where +
                                                      R"( \(\d+ ms\))")))
        << lines[0];
    // The model beside the module, here the test executable, was the one opened.
    EXPECT_TRUE(std::filesystem::equivalent(
        state.engine.modelPath, FolderOf(platform::ExecutableFile()) + kModelFileName))
        << state.engine.modelPath;

    // The process-wide inference runs the model found beside the module.
    const std::vector<float> a = enginetest::TestImage(33, 17, 1), b = enginetest::TestImage(33, 17, 2);
    std::vector<float> out;
    std::string message;
    ASSERT_TRUE(state.Interpolate(RowsOf(a, 33), RowsOf(b, 33), 33, 17, 0.5f, out, message))
        << message;
    ASSERT_EQ(out.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_FLOAT_EQ(out[i], a[i] + (b[i] - a[i]) * 0.5f) << i;
  });
}

}  // namespace
