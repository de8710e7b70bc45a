// What the stand-in ONNX Runtime used by the engine tests records, and how a test reads it.
// The library answers only the calls the engine makes; it runs no network (Run computes a
// plain blend of img0 and img1 in float). Its behaviour is chosen by the environment
// variable VELMO_FAKE_ORT, read at each call:
//   (unset)           everything works; the DirectML export is present
//   too-old           GetApi offers nothing above version 22
//   env-fails         CreateEnv fails
//   dml-fails         appending DirectML to session options fails
//   settings-refused  the session settings (memory pattern, execution mode, optimisation
//                     level, free dimensions, thread count, configuration entries) and the
//                     run's configuration entries fail and are not applied
//   model-fails       every CreateSession fails, naming the provider in its message
//   sized-fails:WxH   CreateSession fails for a session fixed to padded size W x H
//   run-fails         Run fails
//   no-output-data    the output tensor yields no data
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kFakeOrtScenario = "VELMO_FAKE_ORT";

// One session the library created.
struct FakeSessionRecord {
  int32_t id = 0;               // 1, 2, ... in order of creation
  bool directML = false;        // DirectML was appended to its options
  int64_t fixedHeight = -1;     // free dimension "h" override, -1 when left free
  int64_t fixedWidth = -1;      // free dimension "w" override, -1 when left free
  int32_t intraOpThreads = -1;  // SetIntraOpNumThreads value, -1 when never set
  bool memPatternDisabled = false;
  int32_t executionMode = -1;
  int32_t optimizationLevel = -1;
  bool released = false;
  char modelPath[512] = {};
  char spinning[8] = {};        // "session.intra_op.allow_spinning" entry, empty when never set
};

// Exported by the fake; tests find them with dlsym on the loaded library.
extern "C" {
using FakeOrtCountFunction = int32_t (*)();
// Calls of OrtGetApiBase's GetApi and of CreateEnv, and CreateEnv's last log level.
int32_t FakeOrtGetApiCalls();
int32_t FakeOrtCreateEnvCalls();
int32_t FakeOrtLastLogLevel();
// CreateSession calls, failed ones included.
int32_t FakeOrtCreateSessionCalls();
// Sessions created successfully, and the record of one (false when index is out of range).
int32_t FakeOrtSessionCount();
bool FakeOrtSession(int32_t index, FakeSessionRecord* record);
// Session id of the latest Run, 0 before any.
int32_t FakeOrtLastRunSession();
// The configuration entries of the latest Run's options, "key=value;" each, in the order
// added (empty without options); false when they do not fit size bytes.
using FakeOrtEntriesFunction = bool (*)(char* text, size_t size);
bool FakeOrtLastRunEntries(char* text, size_t size);
// Objects handed out and not yet released: statuses, session options, values, type infos.
int32_t FakeOrtLiveObjects();
}
