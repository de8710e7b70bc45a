// The AI interpolation engine: the host's ONNX Runtime, loaded at run time, and the RIFE
// model session opened on DirectML or the CPU. One process-wide instance, opened once on
// first use; a failure to open is logged once and never retried.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/interpolator.h"
#include "common/log_sink.h"
#include "engine/engine_contract.h"
#include "engine/ort_handles.h"
#include "platform/platform.h"

namespace speed {

// Set in the environment, it makes the runtime log verbosely and the effect log its
// in-between counts.
constexpr const char* kVerboseVariable = "RIFE_VERBOSE";
// Bytes of one input tensor that are kept between runs: 2560x1440 in float fits.
constexpr size_t kKeptTensorBytes = size_t(64) << 20;
// Sized DirectML sessions kept at once.
constexpr size_t kMaxSizedSessions = 3;

// A DirectML session whose free dimensions are fixed to one padded image size.
struct SizedSession {
  int32_t width = 0;
  int32_t height = 0;
  OrtSession* session = nullptr;  // owned; released when the entry is replaced
  uint64_t lastUse = 0;           // useCounter value of its latest use
};

// Signature of the library's export that appends DirectML to session options.
using AppendDirectMLFunction = OrtStatus*(ORT_API_CALL*)(OrtSessionOptions* options, int deviceId);

// The engine's state. The runtime objects it holds (environment, sessions, memory
// information) live until the process ends: the destructor frees only the engine's own
// memory, because the runtime may already be torn down when the module unloads.
struct InbetweenEngine {
  std::mutex engineLock;  // held through OpenEngine and every inference
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtSession* session = nullptr;  // general session, free dimensions left free
  OrtMemoryInfo* memoryInfo = nullptr;
  bool useDirectML = false;
  bool openFailed = false;
  bool inputsAreHalf = false;  // the model's first input is float16
  std::string lastError;       // message of the last status taken by TakeStatus
  std::string openError;       // why opening failed, repeated to later attempts
  // The padded input tensors. Kept between runs up to keptTensorBytes each: fresh ones would
  // cost their pages again on every run (up to 190 ms a run at 1080p where page faults are
  // slow). Larger ones (4K: 100 MB each) are let go as soon as the network has run, so that
  // they are not held beside the output, nor between renders.
  std::vector<uint8_t> img0Buffer;
  std::vector<uint8_t> img1Buffer;
  size_t keptTensorBytes = kKeptTensorBytes;
  std::string modelPath;
  std::vector<SizedSession> sizedSessions;  // at most kMaxSizedSessions, DirectML only
  std::vector<std::pair<int32_t, int32_t>> failedSizes;  // padded sizes DirectML refused
  uint64_t useCounter = 0;
  AppendDirectMLFunction appendDirectML = nullptr;
  platform::LibraryHandle library = nullptr;  // the loaded runtime, for its exports

  // Loads the runtime, creates the environment and the general session for the model at
  // modelPath. True when open; otherwise message says why, now and on every later call.
  bool OpenEngine(const std::string& modelPath, std::string& message);

  // Creates a session with the engine's options; width 0 leaves "h" and "w" free, else they
  // are fixed to height and width. Null status on success, with session set.
  ort::StatusPtr CreateRifeSession(int32_t width, int32_t height, ort::SessionPtr& session);

  // True when status reports an error; its message goes to lastError. Releases the status.
  bool TakeStatus(ort::StatusPtr status);

  // Marks opening as failed for good with text as the message. Always false.
  bool FailOpen(const std::string& text, std::string& message);

  // Runs the network once on two width x height images at phase t and puts the in-between
  // into output, sized once the network has run. False with message when it could not.
  bool Interpolate(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                   int32_t height, float t, std::vector<float>& output, std::string& message);

  // The same for two width x height interleaved RGB images in memory, writing the in-between
  // into output (same size).
  bool Interpolate(std::span<const float> imageA, std::span<const float> imageB, int32_t width,
                   int32_t height, float t, std::span<float> output, std::string& message);

 private:
  // The common part of both Interpolate: storage() gives where the W x H x 3 result goes.
  bool RunNetwork(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                  int32_t height, float t, const std::function<float*()>& storage,
                  std::string& message);
  bool LoadRuntime(std::string& message);
  void ReadInputElementType();
  OrtSession* ChooseSession(int32_t paddedWidth, int32_t paddedHeight);
  // shrinkArena: the runtime gives back what its arena no longer holds once the run ends.
  bool RunModel(OrtSession* run, const int64_t* imageShape, float t, bool shrinkArena,
                ort::ValuePtr& output);
  ort::RunOptionsPtr ShrinkingRunOptions();
  bool CheckOutput(const OrtValue* output, int64_t planeSize);
};

// The engine of the process: opened once, on first use, with the model beside the module;
// the result of that start is logged and kept.
class EngineState final : public Interpolator {
 public:
  explicit EngineState(LogSink& log) : log_(log) {}

  // Starts the engine on first use (concurrent callers wait) and tells whether it is open.
  // An exception during the start leaves it unstarted and passes to the caller.
  bool Ready() override;

  // Runs the engine once; see InbetweenEngine::Interpolate.
  bool Interpolate(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                   int32_t height, float t, std::vector<float>& output,
                   std::string& message) override;

  InbetweenEngine engine;

 private:
  // The once-only start: opens the engine with the model beside the module, logs the result.
  void Start();

  LogSink& log_;
  platform::OnceFlag once_;
  bool ready_ = false;
};

// The folder part of a file path, up to and including its last '\' or '/'; empty when there
// is none.
std::string FolderOf(const std::string& file);

// Path of the model file for the module file moduleFile.
std::string ModelPathFor(const std::string& moduleFile);

}  // namespace speed
