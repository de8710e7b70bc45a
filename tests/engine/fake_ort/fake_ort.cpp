// A stand-in ONNX Runtime for the engine tests; see fake_ort.h.
#include "fake_ort.h"

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/windows_api.h"
// C linkage keeps the symbol names unmangled, so a test can look them up by plain name; dllexport,
// or default visibility elsewhere, puts them in the library's symbol table.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A null OrtStatus pointer means success throughout the C interface, so an object of this type
// exists only for a failure and carries its text.
struct OrtStatus {
  std::string message;
};
// Empty because only the address counts: CreateSession compares the environment it is given with
// &theEnv, and CreateTensorWithDataAsOrtValue does the same with &theMemoryInfo.
struct OrtEnv {};
struct OrtMemoryInfo {};
// Collects the settings until CreateSession copies them into a FakeSessionRecord. The values -1
// and the empty string mean "never set", which is also how a refused setting shows up in the
// record.
struct OrtSessionOptions {
  bool directML = false;
  int64_t fixedHeight = -1;
  int64_t fixedWidth = -1;
  int32_t intraOpThreads = -1;
  std::string spinning;
  bool memPatternDisabled = false;
  int32_t executionMode = -1;
  int32_t optimizationLevel = -1;
};
// The id is 1-based, so the matching record is sessions[id - 1].
struct OrtSession {
  int32_t id = 0;
};
struct OrtRunOptions {
  std::string entries;  // "key=value;" for each configuration entry
};
struct OrtTypeInfo {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
};
struct OrtTensorTypeAndShapeInfo {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  size_t count = 0;
  // True only for the static floatTensorInfo, which ReleaseTensorTypeAndShapeInfo must not delete.
  bool ownedByTypeInfo = false;
};
// Serves both directions: an input wraps the caller's memory and leaves owned empty, while the
// output of Run keeps its floats in owned and points data at them.
struct OrtValue {
  void* data = nullptr;  // caller's data, or owned.data()
  size_t bytes = 0;
  std::vector<int64_t> shape;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<float> owned;
};

namespace {

// Guards the plain counters, the values kept from the latest calls, and sessions. It is not
// recursive, so helpers called with it held, such as Fail and Hand, must not lock it.
std::mutex stateMutex;
int32_t getApiCalls = 0;
int32_t createEnvCalls = 0;
int32_t createSessionCalls = 0;
int32_t lastLogLevel = -1;
int32_t lastRunSession = 0;
std::string lastRunEntries;  // configuration entries of the latest Run's options
// Atomic rather than guarded by stateMutex, because Hand and Take run both with the lock held
// (Fail inside Run) and without it (CreateSessionOptions).
std::atomic<int32_t> liveObjects{0};
// Records are appended and never erased, so an id keeps pointing at its record after the session
// is released.
std::vector<FakeSessionRecord> sessions;
// These four objects are static and are lent out by address or copied, so they never enter the
// liveObjects count themselves.
OrtEnv theEnv;
OrtMemoryInfo theMemoryInfo;
OrtTypeInfo floatTypeInfo;
OrtTensorTypeAndShapeInfo floatTensorInfo{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 0, true};

// Reads the environment afresh on each call, so a test can change the scenario between two calls.
// An unset variable and an empty one give the same result.
std::string Scenario() {
  const char* value = std::getenv(kFakeOrtScenario);
  return value ? value : "";
}

// Hands an object to the caller across the C interface, counting it until it comes back.
template <class T>
T* Hand(std::unique_ptr<T> object) {
  ++liveObjects;
  return object.release();
}

// Takes back an object handed out by Hand.
template <class T>
void Take(T* object) {
  // A null pointer is ignored without touching the count, so releasing null leaves liveObjects
  // balanced.
  if (!object) return;
  --liveObjects;
  // Taking ownership here deletes the object at the end of the function.
  std::unique_ptr<T> owned(object);
}

// The status goes through Hand, so a caller that drops it without ReleaseStatus leaves liveObjects
// one too high.
OrtStatus* Fail(const std::string& message) {
  return Hand(std::make_unique<OrtStatus>(OrtStatus{message}));
}

// "sized-fails:WxH" gives W and H; false for any other scenario.
bool FailingSize(int64_t& width, int64_t& height) {
  const std::string scenario = Scenario();
  long w = 0, h = 0;
  // Both numbers must parse: "sized-fails:64x32" gives width 64 and height 32, while
  // "sized-fails:64" converts one field and returns false. On false, width and height keep the
  // caller's values.
  if (std::sscanf(scenario.c_str(), "sized-fails:%ldx%ld", &w, &h) != 2) return false;
  width = w;
  height = h;
  return true;
}

// "settings-refused": every session setting whose status the engine does not check fails.
bool SettingsRefused() { return Scenario() == "settings-refused"; }

OrtStatus* ORT_API_CALL CreateEnv(OrtLoggingLevel level, const char*, OrtEnv** out) noexcept {
  std::lock_guard<std::mutex> lock(stateMutex);
  // Counted, and the level stored, before the scenario check, so failed attempts are recorded too.
  ++createEnvCalls;
  lastLogLevel = level;
  if (Scenario() == "env-fails") return Fail("fake: cannot create the environment");
  *out = &theEnv;
  return nullptr;
}

// The text belongs to the status, so the caller has to copy it before calling ReleaseStatus.
const char* ORT_API_CALL GetErrorMessage(const OrtStatus* status) noexcept {
  return status->message.c_str();
}

void ORT_API_CALL ReleaseStatus(OrtStatus* status) { Take(status); }

OrtStatus* ORT_API_CALL CreateSessionOptions(OrtSessionOptions** out) noexcept {
  *out = Hand(std::make_unique<OrtSessionOptions>());
  return nullptr;
}

void ORT_API_CALL ReleaseSessionOptions(OrtSessionOptions* options) { Take(options); }

OrtStatus* ORT_API_CALL DisableMemPattern(OrtSessionOptions* options) noexcept {
  // The refusal comes before the assignment, here and in the other setters, so the options keep
  // their defaults and the session record shows that nothing was applied.
  if (SettingsRefused()) return Fail("fake: setting refused");
  options->memPatternDisabled = true;
  return nullptr;
}

OrtStatus* ORT_API_CALL SetSessionExecutionMode(OrtSessionOptions* options,
                                                ExecutionMode mode) noexcept {
  if (SettingsRefused()) return Fail("fake: setting refused");
  options->executionMode = mode;
  return nullptr;
}

OrtStatus* ORT_API_CALL SetSessionGraphOptimizationLevel(OrtSessionOptions* options,
                                                         GraphOptimizationLevel level) noexcept {
  if (SettingsRefused()) return Fail("fake: setting refused");
  options->optimizationLevel = level;
  return nullptr;
}

OrtStatus* ORT_API_CALL AddFreeDimensionOverrideByName(OrtSessionOptions* options,
                                                       const char* name, int64_t value) noexcept {
  if (SettingsRefused()) return Fail("fake: setting refused");
  // The names must match the free dimensions "h" and "w" exactly; another name fails, so a
  // misspelt override cannot pass unnoticed.
  if (std::strcmp(name, "h") == 0) {
    options->fixedHeight = value;
  } else if (std::strcmp(name, "w") == 0) {
    options->fixedWidth = value;
  } else {
    return Fail(std::string("fake: unknown free dimension ") + name);
  }
  return nullptr;
}

OrtStatus* ORT_API_CALL SetIntraOpNumThreads(OrtSessionOptions* options, int threads) noexcept {
  if (SettingsRefused()) return Fail("fake: setting refused");
  options->intraOpThreads = threads;
  return nullptr;
}

OrtStatus* ORT_API_CALL AddSessionConfigEntry(OrtSessionOptions* options, const char* key,
                                              const char* value) noexcept {
  if (SettingsRefused()) return Fail("fake: setting refused");
  // One key is accepted and its value is stored as text; setting it again replaces the earlier
  // value.
  if (std::string(key) != "session.intra_op.allow_spinning") {
    return Fail(std::string("fake: unknown configuration entry ") + key);
  }
  options->spinning = value;
  return nullptr;
}

// The model path as UTF-8: on Windows the runtime takes it in UTF-16.
std::string PathText(const ORTCHAR_T* path) {
#ifdef _WIN32
  // With length -1 the call counts the terminator, so n is the text length plus one. If the
  // conversion fails n is 0, the string gets a single character, and pop_back leaves it empty.
  const int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, path, -1, text.data(), n, nullptr, nullptr);
  text.pop_back();  // the terminator
  return text;
#else
  return path;
#endif
}

OrtStatus* ORT_API_CALL CreateSession(const OrtEnv* env, const ORTCHAR_T* modelPath,
                                      const OrtSessionOptions* options, OrtSession** out) noexcept {
  std::lock_guard<std::mutex> lock(stateMutex);
  // Counted before any check, so createSessionCalls can exceed sessions.size(): one failure and
  // one success give 2 calls and 1 record.
  ++createSessionCalls;
  *out = nullptr;
  if (env != &theEnv) return Fail("fake: session without the environment");
  const char* provider = options->directML ? "(DirectML)" : "(CPU)";
  if (Scenario() == "model-fails") return Fail(std::string("fake: cannot read the model ") + provider);
  int64_t w = 0, h = 0;
  // Both dimensions must match. With "sized-fails:64x32" a session fixed to width 64 and height 32
  // fails, while one with free dimensions (-1) is still created, which lets a fallback from fixed
  // to free size be exercised.
  if (FailingSize(w, h) && options->fixedWidth == w && options->fixedHeight == h) {
    return Fail("fake: no session for this size");
  }
  FakeSessionRecord record;
  // Taken before the push_back, so the first session gets id 1 and 0 stays free to mean "no run
  // yet" in lastRunSession.
  record.id = static_cast<int32_t>(sessions.size()) + 1;
  record.directML = options->directML;
  record.fixedHeight = options->fixedHeight;
  record.fixedWidth = options->fixedWidth;
  record.intraOpThreads = options->intraOpThreads;
  // The record has fixed-size arrays so that it can be copied across the C interface; snprintf
  // cuts longer text and always terminates it. Here 8 bytes hold at most 7 characters.
  std::snprintf(record.spinning, sizeof record.spinning, "%s", options->spinning.c_str());
  record.memPatternDisabled = options->memPatternDisabled;
  record.executionMode = options->executionMode;
  record.optimizationLevel = options->optimizationLevel;
  std::snprintf(record.modelPath, sizeof record.modelPath, "%s", PathText(modelPath).c_str());
  // The session created next bypasses Hand, so it is not part of liveObjects; its release is
  // tracked by the record's released flag instead.
  sessions.push_back(record);
  *out = std::make_unique<OrtSession>(OrtSession{record.id}).release();
  return nullptr;
}

void ORT_API_CALL ReleaseSession(OrtSession* session) {
  if (!session) return;
  std::lock_guard<std::mutex> lock(stateMutex);
  const std::unique_ptr<OrtSession> owned(session);
  // The record stays in the list and is only marked, so a test can still read it afterwards. The
  // session object is deleted when owned goes out of scope.
  sessions[size_t(session->id) - 1].released = true;
}

OrtStatus* ORT_API_CALL CreateCpuMemoryInfo(OrtAllocatorType, OrtMemType,
                                            OrtMemoryInfo** out) noexcept {
  if (Scenario() == "memory-info-fails") return Fail("fake: no memory information");
  *out = &theMemoryInfo;
  return nullptr;
}

OrtStatus* ORT_API_CALL SessionGetInputTypeInfo(const OrtSession*, size_t index,
                                                OrtTypeInfo** out) noexcept {
  if (index != 0) return Fail("fake: only input 0 is described");
  *out = Hand(std::make_unique<OrtTypeInfo>(floatTypeInfo));
  return nullptr;
}

// Lends the static description whatever type info is passed. The caller gets a const pointer it
// does not own, and the info reports float with an element count of 0.
OrtStatus* ORT_API_CALL CastTypeInfoToTensorInfo(const OrtTypeInfo*,
                                                 const OrtTensorTypeAndShapeInfo** out) noexcept {
  *out = &floatTensorInfo;
  return nullptr;
}

OrtStatus* ORT_API_CALL GetTensorElementType(const OrtTensorTypeAndShapeInfo* info,
                                             ONNXTensorElementDataType* out) noexcept {
  *out = info->type;
  return nullptr;
}

OrtStatus* ORT_API_CALL GetTensorShapeElementCount(const OrtTensorTypeAndShapeInfo* info,
                                                   size_t* out) noexcept {
  *out = info->count;
  return nullptr;
}

void ORT_API_CALL ReleaseTypeInfo(OrtTypeInfo* info) { Take(info); }

void ORT_API_CALL ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* info) {
  // Infos made by GetTensorTypeAndShape have the flag false and are deleted here; the static one
  // is skipped, since deleting it would be invalid and would upset the count.
  if (info && !info->ownedByTypeInfo) Take(info);
}

size_t ElementCount(const std::vector<int64_t>& shape) {
  // Starting from 1 makes an empty shape count as one element; {1, 3, 2, 2} gives 12, and a zero
  // dimension gives 0.
  size_t count = 1;
  for (int64_t d : shape) count *= size_t(d);
  return count;
}

OrtStatus* ORT_API_CALL CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data,
                                                       size_t bytes, const int64_t* shape,
                                                       size_t rank, ONNXTensorElementDataType type,
                                                       OrtValue** out) noexcept {
  if (info != &theMemoryInfo) return Fail("fake: unknown memory information");
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return Fail("fake: float tensors only");
  auto value = std::make_unique<OrtValue>();
  // Only the pointer is kept, so the caller's buffer must outlive the value and any Run that reads
  // it. The shape, by contrast, is copied.
  value->data = data;
  value->bytes = bytes;
  value->shape.assign(shape, shape + rank);
  value->type = type;
  // The length is in bytes: shape {1, 3, 2, 2} needs 12 * 4 = 48. On a mismatch the unique_ptr
  // frees the value, which was never counted because Hand comes later.
  if (bytes != ElementCount(value->shape) * sizeof(float)) {
    return Fail("fake: data length does not match the shape");
  }
  *out = Hand(std::move(value));
  return nullptr;
}

void ORT_API_CALL ReleaseValue(OrtValue* value) { Take(value); }

OrtStatus* ORT_API_CALL CreateRunOptions(OrtRunOptions** out) noexcept {
  *out = Hand(std::make_unique<OrtRunOptions>());
  return nullptr;
}

OrtStatus* ORT_API_CALL AddRunConfigEntry(OrtRunOptions* options, const char* key,
                                          const char* value) noexcept {
  if (SettingsRefused()) return Fail("fake: run setting refused");
  // Entries are appended in call order and repeated keys are kept, so a test sees precisely what
  // was added.
  options->entries += std::string(key) + "=" + value + ";";
  return nullptr;
}

void ORT_API_CALL ReleaseRunOptions(OrtRunOptions* options) { Take(options); }

// Checks the names, shapes and fixed size, then blends the two images into a newly allocated
// output. The lock is held throughout, so concurrent runs are serialised.
OrtStatus* ORT_API_CALL Run(OrtSession* session, const OrtRunOptions* options, const char* const* inputNames,
                            const OrtValue* const* inputs, size_t inputCount,
                            const char* const* outputNames, size_t outputCount,
                            OrtValue** outputs) noexcept {
  std::lock_guard<std::mutex> lock(stateMutex);
  // Stored before any check, so a failed run also replaces the id and entries of the previous one.
  lastRunSession = session->id;
  lastRunEntries = options ? options->entries : "";
  if (Scenario() == "run-fails") return Fail("fake: run failed");
  // The counts are tested first, so the short-circuit keeps the name arrays from being read beyond
  // what the caller supplied. The order of the inputs matters as well as their names.
  if (inputCount != 3 || outputCount != 1 || std::strcmp(inputNames[0], "img0") != 0 ||
      std::strcmp(inputNames[1], "img1") != 0 || std::strcmp(inputNames[2], "timestep") != 0 ||
      std::strcmp(outputNames[0], "out") != 0) {
    return Fail("fake: unexpected input or output names");
  }
  const std::vector<int64_t>& shape = inputs[0]->shape;
  // The images must be 1 x 3 x height x width and of equal shape, and the timestep a single value
  // of shape {1, 1, 1, 1}. Testing the rank first makes the indexing valid.
  if (shape.size() != 4 || shape[0] != 1 || shape[1] != 3 || inputs[1]->shape != shape ||
      inputs[2]->shape != std::vector<int64_t>{1, 1, 1, 1}) {
    return Fail("fake: unexpected input shapes");
  }
  // This reference stays valid because the lock is held; a push_back in CreateSession could
  // otherwise move the records.
  const FakeSessionRecord& record = sessions[size_t(session->id) - 1];
  // A negative value means the dimension was left free and accepts any size. A session fixed to
  // height 32 rejects an image of height 64.
  if ((record.fixedHeight >= 0 && record.fixedHeight != shape[2]) ||
      (record.fixedWidth >= 0 && record.fixedWidth != shape[3])) {
    return Fail("fake: input size differs from the session's fixed size");
  }
  auto result = std::make_unique<OrtValue>();
  result->shape = shape;
  result->type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  const size_t count = ElementCount(shape);
  result->owned.resize(count);
  const float* a = static_cast<const float*>(inputs[0]->data);
  const float* b = static_cast<const float*>(inputs[1]->data);
  const float t = *static_cast<const float*>(inputs[2]->data);
  // Linear blend for each element: a = 0.2, b = 0.6 and t = 0.5 give about 0.4, and t = 0 returns
  // img0.
  for (size_t i = 0; i < count; ++i) result->owned[i] = a[i] + (b[i] - a[i]) * t;
  // Set after resize, which may allocate new storage. Moving the unique_ptr afterwards does not
  // move the OrtValue, so the pointer stays correct.
  result->data = result->owned.data();
  result->bytes = count * sizeof(float);
  outputs[0] = Hand(std::move(result));
  return nullptr;
}

// The pointer refers to memory the value owns or borrows, so output data must be read before
// ReleaseValue. In "no-output-data" the status is still success and only the pointer is null.
OrtStatus* ORT_API_CALL GetTensorMutableData(OrtValue* value, void** out) noexcept {
  *out = Scenario() == "no-output-data" ? nullptr : value->data;
  return nullptr;
}

// Makes a new counted info on each call, which the caller must return through
// ReleaseTensorTypeAndShapeInfo.
OrtStatus* ORT_API_CALL GetTensorTypeAndShape(const OrtValue* value,
                                              OrtTensorTypeAndShapeInfo** out) noexcept {
  *out = Hand(std::make_unique<OrtTensorTypeAndShapeInfo>(
      OrtTensorTypeAndShapeInfo{value->type, ElementCount(value->shape), false}));
  return nullptr;
}

OrtStatus* ORT_API_CALL AppendDirectML(OrtSessionOptions* options, int deviceId) noexcept {
  if (Scenario() == "dml-fails") return Fail("fake: no DirectML device");
  if (deviceId != 0) return Fail("fake: no such device");
  // Only sets a flag; CreateSession later copies it to the record and names the provider in its
  // "model-fails" message.
  options->directML = true;
  return nullptr;
}

OrtApi MakeApi() {
  // Value-initialised, so entries not assigned below stay null and calling one would crash. A
  // further runtime call in the engine needs a function here and its assignment.
  OrtApi api{};
  api.CreateEnv = CreateEnv;
  api.GetErrorMessage = GetErrorMessage;
  api.ReleaseStatus = ReleaseStatus;
  api.CreateSessionOptions = CreateSessionOptions;
  api.ReleaseSessionOptions = ReleaseSessionOptions;
  api.DisableMemPattern = DisableMemPattern;
  api.SetSessionExecutionMode = SetSessionExecutionMode;
  api.SetSessionGraphOptimizationLevel = SetSessionGraphOptimizationLevel;
  api.AddFreeDimensionOverrideByName = AddFreeDimensionOverrideByName;
  api.SetIntraOpNumThreads = SetIntraOpNumThreads;
  api.AddSessionConfigEntry = AddSessionConfigEntry;
  api.CreateSession = CreateSession;
  api.ReleaseSession = ReleaseSession;
  api.CreateCpuMemoryInfo = CreateCpuMemoryInfo;
  api.SessionGetInputTypeInfo = SessionGetInputTypeInfo;
  api.CastTypeInfoToTensorInfo = CastTypeInfoToTensorInfo;
  api.GetTensorElementType = GetTensorElementType;
  api.GetTensorShapeElementCount = GetTensorShapeElementCount;
  api.ReleaseTypeInfo = ReleaseTypeInfo;
  api.ReleaseTensorTypeAndShapeInfo = ReleaseTensorTypeAndShapeInfo;
  api.CreateTensorWithDataAsOrtValue = CreateTensorWithDataAsOrtValue;
  api.ReleaseValue = ReleaseValue;
  api.Run = Run;
  api.CreateRunOptions = CreateRunOptions;
  api.AddRunConfigEntry = AddRunConfigEntry;
  api.ReleaseRunOptions = ReleaseRunOptions;
  api.GetTensorMutableData = GetTensorMutableData;
  api.GetTensorTypeAndShape = GetTensorTypeAndShape;
  return api;
}

const OrtApi fakeApi = MakeApi();

const OrtApi* ORT_API_CALL GetApi(uint32_t version) noexcept {
  std::lock_guard<std::mutex> lock(stateMutex);
  ++getApiCalls;
  // "too-old" answers a request for 22 and returns null for 23; otherwise the limit is the version
  // of the header this library was built with. Refused requests have already been counted.
  const uint32_t newest = Scenario() == "too-old" ? 22 : ORT_API_VERSION;
  return version <= newest ? &fakeApi : nullptr;
}

const char* ORT_API_CALL GetVersionString() noexcept { return "fake"; }

const OrtApiBase fakeBase{GetApi, GetVersionString};

}  // namespace

FAKE_EXPORT const OrtApiBase* ORT_API_CALL OrtGetApiBase() noexcept { return &fakeBase; }

// A separate export rather than a table entry, so it is found by symbol name. It is built on every
// platform, not just Windows.
FAKE_EXPORT OrtStatus* ORT_API_CALL OrtSessionOptionsAppendExecutionProvider_DML(
    OrtSessionOptions* options, int deviceId) noexcept {
  return AppendDirectML(options, deviceId);
}

FAKE_EXPORT int32_t FakeOrtGetApiCalls() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return getApiCalls;
}

FAKE_EXPORT int32_t FakeOrtCreateEnvCalls() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return createEnvCalls;
}

FAKE_EXPORT int32_t FakeOrtLastLogLevel() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return lastLogLevel;
}

FAKE_EXPORT int32_t FakeOrtCreateSessionCalls() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return createSessionCalls;
}

FAKE_EXPORT int32_t FakeOrtSessionCount() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return static_cast<int32_t>(sessions.size());
}

FAKE_EXPORT bool FakeOrtSession(int32_t index, FakeSessionRecord* record) {
  std::lock_guard<std::mutex> lock(stateMutex);
  // The negative test comes first, because the cast would turn -1 into a huge index. Indexes are
  // 0-based, so the session with id 3 is at index 2.
  if (index < 0 || size_t(index) >= sessions.size()) return false;
  *record = sessions[size_t(index)];
  return true;
}

FAKE_EXPORT int32_t FakeOrtLastRunSession() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return lastRunSession;
}

FAKE_EXPORT bool FakeOrtLastRunEntries(char* text, size_t size) {
  std::lock_guard<std::mutex> lock(stateMutex);
  // One byte is needed for the terminator: the 4 characters "a=1;" need a size of at least 5. On
  // false, text is left untouched.
  if (size == 0 || lastRunEntries.size() >= size) return false;
  std::snprintf(text, size, "%s", lastRunEntries.c_str());
  return true;
}

// Returns to its earlier value once the caller has released what it received, so a difference
// points to a leak. Sessions are not included.
FAKE_EXPORT int32_t FakeOrtLiveObjects() { return liveObjects.load(); }
