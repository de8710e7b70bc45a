// The engine over the stand-in runtime beside the test executable: failures of each step,
// the DirectML path with its sized sessions, and the release of every runtime object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "common/log_sink.h"
#include "engine/inbetween_engine.h"
#include "engine/run_policy.h"

using namespace speed;

namespace {

using enginetest::FakeFunction;
using enginetest::FakeSession;
using enginetest::ScopedEnvironment;
using enginetest::TestImage;

int32_t FakeCount(const char* name) {
  const auto f = FakeFunction<FakeOrtCountFunction>(name);
  return f ? f() : -1;
}

// Opens an engine under a scenario of the stand-in runtime.
struct ScenarioEngine {
  explicit ScenarioEngine(const char* scenario) : environment(kFakeOrtScenario, scenario) {
    opened = engine.OpenEngine(enginetest::ModelFile("blend_float"), message);
  }
  ScopedEnvironment environment;
  InbetweenEngine engine;
  std::string message;
  bool opened = false;
};

// Interpolates a w x h pair and tells whether it worked.
bool RunPair(InbetweenEngine& engine, int32_t w, int32_t h, std::string* message = nullptr) {
  const std::vector<float> a = TestImage(w, h, 1), b = TestImage(w, h, 2);
  std::vector<float> out(a.size());
  std::string text;
  const bool ok = engine.Interpolate(a, b, w, h, 0.25f, out, text);
  if (message) *message = text;
  if (ok) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (out[i] != a[i] + (b[i] - a[i]) * 0.25f) {
        ADD_FAILURE() << "wrong blend at " << i;
        break;
      }
    }
  }
  return ok;
}

TEST(EngineOnFakeRuntime, OpeningFailuresGiveTheirMessagesForGood) {
  struct Case {
    const char* scenario;
    const char* message;
  };
  const Case cases[] = {
      {"too-old", "this After Effects' ONNX Runtime is too old"},
      {"env-fails", "CreateEnv: fake: cannot create the environment"},
      // DirectML failed first; the message is the one of the CPU attempt.
      {"model-fails", "model: fake: cannot read the model (CPU)"},
      // The session was made; it goes with the failed start.
      {"memory-info-fails", "CreateCpuMemoryInfo: fake: no memory information"},
  };
  for (const Case& c : cases) {
    ScenarioEngine s(c.scenario);
    EXPECT_FALSE(s.opened) << c.scenario;
    EXPECT_EQ(s.message, c.message);
    EXPECT_TRUE(s.engine.openFailed);
    EXPECT_EQ(s.engine.session, nullptr);
    // A later attempt gives the same message without touching the runtime.
    const int32_t getApiCalls = FakeCount("FakeOrtGetApiCalls");
    const int32_t envCalls = FakeCount("FakeOrtCreateEnvCalls");
    std::string again;
    {
      ScopedEnvironment works(kFakeOrtScenario, nullptr);
      EXPECT_FALSE(s.engine.OpenEngine(enginetest::ModelFile("blend_float"), again));
    }
    EXPECT_EQ(again, c.message);
    EXPECT_EQ(FakeCount("FakeOrtGetApiCalls"), getApiCalls);
    EXPECT_EQ(FakeCount("FakeOrtCreateEnvCalls"), envCalls);
    EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0) << c.scenario;
  }
}

// The stand-in runtime opens any name, so only the engine's own check stands between a bare
// name and the host's working folder.
TEST(EngineOnFakeRuntime, NeverOpensAModelByARelativePath) {
  for (const std::string& path : {std::string(kModelFileName), "models/" + std::string(kModelFileName),
                                  std::string()}) {
    InbetweenEngine engine;
    std::string message;
    EXPECT_FALSE(engine.OpenEngine(path, message)) << path;
    EXPECT_EQ(message, std::string("model: ") + kModelFileName +
                           " not found: the plug-in's folder is unknown");
    EXPECT_EQ(engine.session, nullptr);
  }
}

TEST(EngineOnFakeRuntime, VerboseWheneverTheVariableExists) {
  const std::pair<const char*, int32_t> cases[] = {
      {nullptr, ORT_LOGGING_LEVEL_ERROR}, {"0", ORT_LOGGING_LEVEL_VERBOSE},
      {"", ORT_LOGGING_LEVEL_VERBOSE}, {"1", ORT_LOGGING_LEVEL_VERBOSE}};
  for (auto [value, level] : cases) {
    ScopedEnvironment verbose("RIFE_VERBOSE", value);
    ScenarioEngine s(nullptr);
    ASSERT_TRUE(s.opened) << s.message;
    EXPECT_EQ(FakeCount("FakeOrtLastLogLevel"), level) << (value ? value : "(unset)");
  }
}

TEST(EngineOnFakeRuntime, OpensOnDirectMLWithTheSessionOptions) {
  ScenarioEngine s(nullptr);
  ASSERT_TRUE(s.opened) << s.message;
  EXPECT_TRUE(s.engine.useDirectML);
  EXPECT_NE(s.engine.appendDirectML, nullptr);
  EXPECT_FALSE(s.engine.inputsAreHalf);
  const FakeSessionRecord general = FakeSession(FakeCount("FakeOrtSessionCount") - 1);
  EXPECT_TRUE(general.directML);
  EXPECT_TRUE(general.memPatternDisabled);
  EXPECT_EQ(general.executionMode, ORT_SEQUENTIAL);
  EXPECT_EQ(general.optimizationLevel, ORT_ENABLE_ALL);
  EXPECT_EQ(general.intraOpThreads, -1);  // left alone on DirectML
  EXPECT_STREQ(general.spinning, "");
  EXPECT_EQ(general.fixedWidth, -1);      // free dimensions stay free
  EXPECT_EQ(general.fixedHeight, -1);
  EXPECT_EQ(std::string(general.modelPath), enginetest::ModelFile("blend_float"));
  EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0);
}

TEST(EngineOnFakeRuntime, FailedDirectMLFallsBackToOneCpuSession) {
  ScenarioEngine s("dml-fails");
  ASSERT_TRUE(s.opened) << s.message;
  EXPECT_FALSE(s.engine.useDirectML);
  EXPECT_EQ(s.engine.lastError, "fake: no DirectML device");
  const int32_t sessions = FakeCount("FakeOrtSessionCount");
  const FakeSessionRecord general = FakeSession(sessions - 1);
  EXPECT_FALSE(general.directML);
  // One run at a time on every hardware thread.
  EXPECT_EQ(general.intraOpThreads, ChooseRunPolicy(std::thread::hardware_concurrency()).intraOpThreads);
  EXPECT_GE(general.intraOpThreads, 1);
  EXPECT_STREQ(general.spinning, "0");  // its threads sleep when they have nothing to do
  EXPECT_TRUE(general.memPatternDisabled);
  EXPECT_EQ(general.optimizationLevel, ORT_ENABLE_ALL);
  // On the CPU every size runs on the general session; no sized session is made.
  for (auto [w, h] : {std::pair{100, 100}, {1920, 1080}, {10, 10}, {300, 20}}) {
    EXPECT_TRUE(RunPair(s.engine, w, h)) << w << "x" << h;
    EXPECT_EQ(FakeCount("FakeOrtLastRunSession"), general.id);
  }
  EXPECT_TRUE(s.engine.sizedSessions.empty());
  EXPECT_EQ(FakeCount("FakeOrtSessionCount"), sessions);
  EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0);
}

TEST(EngineOnFakeRuntime, RefusedSettingsAreNotFatal) {
  ScenarioEngine s("settings-refused");
  ASSERT_TRUE(s.opened) << s.message;
  EXPECT_TRUE(s.engine.useDirectML);
  EXPECT_TRUE(RunPair(s.engine, 100, 100));
  EXPECT_EQ(s.engine.sizedSessions.size(), 1u);
  const FakeSessionRecord sized = FakeSession(FakeCount("FakeOrtSessionCount") - 1);
  EXPECT_FALSE(sized.memPatternDisabled);
  EXPECT_EQ(sized.fixedWidth, -1);
  // The refusals' statuses were released unread.
  EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0);
}

// The configuration entries the latest run was given.
std::string LastRunEntries() {
  const auto f = FakeFunction<FakeOrtEntriesFunction>("FakeOrtLastRunEntries");
  char text[256] = {};
  return f && f(text, sizeof text) ? text : "(unreadable)";
}

// Runs whose tensors are too large to keep also let the runtime give back what its arena
// holds once they end; kept sizes leave the arena as it is. A refused entry is not fatal.
TEST(EngineOnFakeRuntime, RunsBeyondTheKeptSizeShrinkTheRuntimesArena) {
  const std::string shrink = "memory.enable_memory_arena_shrinkage=cpu:0;";
  struct Case {
    const char* scenario;
    int32_t side;
    std::string entries;
  };
  const Case cases[] = {
      {"dml-fails", 100, shrink}, {"dml-fails", 64, ""},     {"dml-fails", 65, shrink},
      {"dml-fails", 10, ""},      {nullptr, 100, shrink},    {nullptr, 64, ""},
      {"settings-refused", 100, ""},
  };
  for (const Case& c : cases) {
    ScenarioEngine s(c.scenario);
    ASSERT_TRUE(s.opened) << s.message;
    s.engine.keptTensorBytes = 64 * 64 * 3 * 4;
    EXPECT_TRUE(RunPair(s.engine, c.side, c.side)) << c.side;
    EXPECT_EQ(LastRunEntries(), c.entries) << (c.scenario ? c.scenario : "(unset)") << " " << c.side;
    EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0);
  }
}

// Padded sizes of the sized-session test: a w x h image runs at (w rounded up) x 64.
struct Size {
  int32_t w, h;
};
constexpr Size kA{64, 64}, kB{100, 64}, kC{150, 64}, kD{250, 64};  // 64, 128, 192, 256 wide

std::vector<int32_t> SizedWidths(const InbetweenEngine& engine) {
  std::vector<int32_t> widths;
  for (const SizedSession& s : engine.sizedSessions) widths.push_back(s.width);
  return widths;
}

TEST(EngineOnFakeRuntime, SizedSessionsReplaceTheLeastRecentlyUsed) {
  ScenarioEngine s(nullptr);
  ASSERT_TRUE(s.opened) << s.message;
  for (Size size : {kA, kB, kC}) ASSERT_TRUE(RunPair(s.engine, size.w, size.h));
  EXPECT_EQ(SizedWidths(s.engine), (std::vector<int32_t>{64, 128, 192}));
  const SizedSession firstA = s.engine.sizedSessions[0];
  EXPECT_EQ(firstA.lastUse, 1u);
  EXPECT_EQ(s.engine.useCounter, 3u);

  // Every sized session is fixed to its padded size and runs the calls of that size.
  for (const SizedSession& sized : s.engine.sizedSessions) {
    const int32_t last = FakeCount("FakeOrtSessionCount") - 1;
    bool found = false;
    for (int32_t i = 0; i <= last; ++i) {
      const FakeSessionRecord record = FakeSession(i);
      if (record.fixedWidth == sized.width) {
        found = true;
        EXPECT_EQ(record.fixedHeight, 64);
        EXPECT_TRUE(record.directML);
      }
    }
    EXPECT_TRUE(found) << sized.width;
  }

  // A fourth size replaces A, the least recently used, and releases its session.
  ASSERT_TRUE(RunPair(s.engine, kD.w, kD.h));
  EXPECT_EQ(SizedWidths(s.engine), (std::vector<int32_t>{128, 192, 256}));
  // The general session, A, B, C and D were made in that order.
  const int32_t aId = FakeCount("FakeOrtSessionCount") - 3;
  EXPECT_TRUE(FakeSession(aId - 1).released);
  EXPECT_EQ(s.engine.useCounter, 4u);

  // Using B refreshes its stamp, so the next new size (A again) replaces C instead.
  const int32_t before = FakeCount("FakeOrtCreateSessionCalls");
  ASSERT_TRUE(RunPair(s.engine, kB.w, kB.h));
  EXPECT_EQ(FakeCount("FakeOrtCreateSessionCalls"), before);
  EXPECT_EQ(s.engine.sizedSessions[0].lastUse, 5u);
  ASSERT_TRUE(RunPair(s.engine, kA.w, kA.h));
  EXPECT_EQ(SizedWidths(s.engine), (std::vector<int32_t>{128, 256, 64}));
  EXPECT_EQ(s.engine.sizedSessions[2].lastUse, 6u);
  const FakeSessionRecord lastRun = FakeSession(FakeCount("FakeOrtLastRunSession") - 1);
  EXPECT_EQ(lastRun.fixedWidth, 64);
  EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0);
}

TEST(EngineOnFakeRuntime, AFailedSizeAlwaysRunsOnTheGeneralSession) {
  ScenarioEngine s("sized-fails:128x128");
  ASSERT_TRUE(s.opened) << s.message;
  ASSERT_TRUE(s.engine.useDirectML);
  const int32_t generalId = FakeCount("FakeOrtSessionCount");
  for (int round = 0; round < 3; ++round) {
    const int32_t attempts = FakeCount("FakeOrtCreateSessionCalls");
    ASSERT_TRUE(RunPair(s.engine, 100, 100)) << round;
    EXPECT_EQ(FakeCount("FakeOrtLastRunSession"), generalId) << round;
    EXPECT_EQ(FakeCount("FakeOrtCreateSessionCalls"), attempts + (round == 0 ? 1 : 0)) << round;
  }
  EXPECT_EQ(s.engine.failedSizes, (std::vector<std::pair<int32_t, int32_t>>{{128, 128}}));
  EXPECT_EQ(s.engine.lastError, "fake: no session for this size");
  EXPECT_TRUE(s.engine.sizedSessions.empty());
  // Other sizes still get their own session.
  ASSERT_TRUE(RunPair(s.engine, 64, 64));
  EXPECT_EQ(SizedWidths(s.engine), std::vector<int32_t>{64});
  EXPECT_NE(FakeCount("FakeOrtLastRunSession"), generalId);
  EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0);
}

TEST(EngineOnFakeRuntime, InferenceFailuresGiveTheRuntimesMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"run-fails", "fake: run failed"},
      {"no-output-data", "the model's output has no data"}};
  for (auto [scenario, expected] : cases) {
    ScenarioEngine s("dml-fails");
    ASSERT_TRUE(s.opened) << s.message;
    ScopedEnvironment failing(kFakeOrtScenario, scenario);
    std::string message;
    EXPECT_FALSE(RunPair(s.engine, 20, 20, &message)) << scenario;
    EXPECT_EQ(message, expected);
    EXPECT_EQ(FakeCount("FakeOrtLiveObjects"), 0) << scenario;
  }
}

TEST(EngineOnFakeRuntime, StartFailureIsLoggedOnceAndNeverRetried) {
  EXPECT_IN_FRESH_PROCESS([] {
    MemoryLog log;
    EngineState state(log);
    ScopedEnvironment scenario(kFakeOrtScenario, "env-fails");
    EXPECT_FALSE(state.Ready());
    EXPECT_FALSE(state.Ready());
    EXPECT_EQ(FakeCount("FakeOrtCreateEnvCalls"), 1);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"AI in-betweens unavailable (CreateEnv: fake: cannot create "
                                       "the environment): using optical flow"});
  });
}

TEST(EngineOnFakeRuntime, StartOnDirectMLNamesTheGpu) {
  EXPECT_IN_FRESH_PROCESS([] {
    MemoryLog log;
    EngineState state(log);
    ScopedEnvironment scenario(kFakeOrtScenario, nullptr);
    EXPECT_TRUE(state.Ready());
    const auto lines = log.Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(AI in-betweens ready on the GPU \(DirectML\) \(\d+ ms\))")))
        << lines[0];
    // The model is looked for beside the module, here the test executable.
    EXPECT_EQ(state.engine.modelPath, FolderOf(platform::OwnModuleFile()) + kModelFileName);
    EXPECT_EQ(std::string(FakeSession(0).modelPath), state.engine.modelPath);
  });
}

}  // namespace
