#include "engine/inbetween_engine.h"

#include <filesystem>
#include <thread>

#include "engine/network_interface.h"
#include "engine/run_policy.h"
#include "platform/platform.h"

namespace speed {

namespace {

constexpr const char* kLogIdentifier = "VelmoSpeed";
constexpr const char* kAllowSpinning = "session.intra_op.allow_spinning";
constexpr const char* kDirectMLExport = "OrtSessionOptionsAppendExecutionProvider_DML";
constexpr const char* kTooOld = "this After Effects' ONNX Runtime is too old";

using GetApiBaseFunction = const OrtApiBase*(ORT_API_CALL*)();

// True when the host is our own command-line host rather than After Effects: its file name,
// without a ".exe", is "velmo".
bool HostIsVelmo(const std::string& executable) {
  std::string name = executable.substr(FolderOf(executable).size());
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name == "velmo";
}

// Why the runtime could not be had from the host's folder. Inside After Effects, the product's
// own words; beside velmo, the folder really searched and the loader's reason, since there the
// library is velmo's own and can be missing or damaged.
std::string RuntimeNotLoadedText(const std::string& executable, const std::string& reason) {
  const std::string name = platform::OnnxRuntimeLibraryName();
  if (!HostIsVelmo(executable)) return name + " not found next to After Effects";
  return name + " cannot be loaded from " + FolderOf(executable) + " (beside velmo)" +
         (reason.empty() ? "" : ": " + reason);
}

}  // namespace

std::string FolderOf(const std::string& file) {
  const size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// If moduleFile has no folder part, the result is the bare file name, which OpenEngine then
// refuses because it is not absolute.
std::string ModelPathFor(const std::string& moduleFile) {
  return FolderOf(moduleFile) + kModelFileName;
}

bool EngineState::Ready() {
  platform::RunOnce(once_, [this] { Start(); });
  return ready_;
}

void EngineState::Start() {
  const std::string modelPath = ModelPathFor(platform::OwnModuleFile());
  const uint32_t start = platform::TickCount();
  std::string message;
  ready_ = engine.OpenEngine(modelPath, message);
  if (ready_) {
    const unsigned long ms = platform::TickCount() - start;
    Log(log_, "AI in-betweens ready on the %s (%lu ms)",
        engine.useDirectML ? "GPU (DirectML)" : "CPU, slow", ms);
  } else {
    Log(log_, "AI in-betweens unavailable (%s): using optical flow", message.c_str());
  }
}

// Takes no lock of its own, since the engine locks for the whole run. If the engine failed to
// open, this returns false with "engine not open".
bool EngineState::Interpolate(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                              int32_t height, float t, std::vector<float>& output,
                              std::string& message) {
  return engine.Interpolate(imageA, imageB, width, height, t, output, message);
}

bool InbetweenEngine::OpenEngine(const std::string& path, std::string& message) {
  std::lock_guard<std::mutex> lock(engineLock);
  if (session) return true;
  if (openFailed) {
    message = openError;
    return false;
  }
  if (!LoadRuntime(message)) return false;

  const OrtLoggingLevel level = platform::HasEnvironmentVariable(kVerboseVariable)
                                    ? ORT_LOGGING_LEVEL_VERBOSE
                                    : ORT_LOGGING_LEVEL_ERROR;
  if (TakeStatus(ort::Guard(api, api->CreateEnv(level, kLogIdentifier, &env)))) {
    return FailOpen("CreateEnv: " + lastError, message);
  }
  // A bare or relative name would be looked for in the host's working folder.
  if (!platform::IsAbsolutePath(path)) {
    return FailOpen(std::string("model: ") + kModelFileName +
                        " not found: the plug-in's folder is unknown",
                    message);
  }
  // The interface the effect runs the network through, checked as `velmo about` checks it: a
  // network refused here would fail at every run, or make pictures of the wrong size.
  const NetworkFileCheck network = CheckNetworkFile(std::filesystem::path(platform::ToNativePath(path)));
  if (!network.found) return FailOpen("model: " + path + " is missing", message);
  if (!network.problem.empty()) return FailOpen("model: " + path + " is not usable: " + network.problem, message);
  modelPath = path;

  appendDirectML = reinterpret_cast<AppendDirectMLFunction>(
      platform::FindSymbol(library, kDirectMLExport));
  useDirectML = appendDirectML != nullptr;

  ort::SessionPtr general(nullptr, {api});
  ort::StatusPtr status = CreateRifeSession(0, 0, general);
  if (status && useDirectML) {
    TakeStatus(std::move(status));
    useDirectML = false;
    status = CreateRifeSession(0, 0, general);
  }
  if (TakeStatus(std::move(status))) return FailOpen("model: " + lastError, message);

  // Every tensor is made over this description: without it the engine cannot run at all.
  OrtMemoryInfo* info = nullptr;
  if (TakeStatus(ort::Guard(
          api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info)))) {
    return FailOpen("CreateCpuMemoryInfo: " + lastError, message);
  }
  if (!info) return FailOpen("CreateCpuMemoryInfo: no memory information", message);
  memoryInfo = info;
  session = general.release();
  ReadInputElementType();
  return true;
}

bool InbetweenEngine::LoadRuntime(std::string& message) {
  library = platform::FindLoadedOnnxRuntime();
  if (!library) {
    const std::string executable = platform::ExecutableFile();
    const std::string beside = FolderOf(executable);
    // A bare name would be looked for along the system's search path.
    library = beside.empty() ? nullptr : platform::LoadLibraryAt(beside + platform::OnnxRuntimeLibraryName());
    if (!library) {
      return FailOpen(RuntimeNotLoadedText(executable, beside.empty() ? "" : platform::LibraryError()),
                      message);
    }
  }
  const auto getApiBase =
      reinterpret_cast<GetApiBaseFunction>(platform::FindSymbol(library, "OrtGetApiBase"));
  const OrtApiBase* base = getApiBase ? getApiBase() : nullptr;
  api = base ? base->GetApi(kOrtApiVersion) : nullptr;
  if (!api) {
    const std::string executable = platform::ExecutableFile();
    if (!HostIsVelmo(executable)) return FailOpen(kTooOld, message);
    // velmo loads the library only from its own folder, where any file can stand: say which.
    const std::string what =
        platform::OnnxRuntimeLibraryName() + std::string(" in ") + FolderOf(executable) + " (beside velmo)";
    return FailOpen(what + (getApiBase ? " is too old: it lacks the interface version " + std::to_string(kOrtApiVersion)
                                       : " is not ONNX Runtime: it has no OrtGetApiBase"),
                    message);
  }
  return true;
}

// Needs an open session. A failed query is not fatal: type keeps its float default, and the inputs
// are then built as 32-bit floats.
void InbetweenEngine::ReadInputElementType() {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  OrtTypeInfo* rawInfo = nullptr;
  if (!TakeStatus(ort::Guard(api, api->SessionGetInputTypeInfo(session, 0, &rawInfo)))) {
    // tensorInfo below is a view into this object, so it is not released separately and must not
    // outlive it.
    const ort::TypeInfoPtr typeInfo(rawInfo, {api});
    const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
    if (!TakeStatus(ort::Guard(api, api->CastTypeInfoToTensorInfo(typeInfo.get(), &tensorInfo))) &&
        tensorInfo) {
      ort::Guard(api, api->GetTensorElementType(tensorInfo, &type));
    }
  }
  inputsAreHalf = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
}

ort::StatusPtr InbetweenEngine::CreateRifeSession(int32_t width, int32_t height,
                                                  ort::SessionPtr& out) {
  OrtSessionOptions* rawOptions = nullptr;
  if (ort::StatusPtr failed = ort::Guard(api, api->CreateSessionOptions(&rawOptions))) {
    return failed;
  }
  const ort::SessionOptionsPtr options(rawOptions, {api});
  // The statuses of these settings are released unread: a refused setting is not fatal.
  ort::Guard(api, api->DisableMemPattern(options.get()));
  // The DirectML provider requires sequential execution with memory patterns off; the CPU session
  // gets the same two settings.
  ort::Guard(api, api->SetSessionExecutionMode(options.get(), ORT_SEQUENTIAL));
  ort::Guard(api, api->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
  // The sizes passed here are padded ones: a 1920x1080 image fixes h to 1088 and w to 1920.
  if (width > 0) {
    ort::Guard(api, api->AddFreeDimensionOverrideByName(options.get(), "h", height));
    ort::Guard(api, api->AddFreeDimensionOverrideByName(options.get(), "w", width));
  }
  if (useDirectML) {
    // Unlike the settings above, a refusal here is returned, because OpenEngine and ChooseSession
    // use it to fall back.
    if (ort::StatusPtr failed = ort::Guard(api, appendDirectML(options.get(), 0))) return failed;
  } else {
    // One run at a time on every hardware thread (see run_policy.h).
    const RunPolicy policy = ChooseRunPolicy(std::thread::hardware_concurrency());
    ort::Guard(api, api->SetIntraOpNumThreads(options.get(), policy.intraOpThreads));
    ort::Guard(api, api->AddSessionConfigEntry(options.get(), kAllowSpinning,
                                               policy.spinning ? "1" : "0"));
  }
  OrtSession* created = nullptr;
  ort::StatusPtr status =
      ort::Guard(api, api->CreateSession(env, platform::ToNativePath(modelPath).c_str(),
                                         options.get(), &created));
  // Set on failure too; created is then normally null, which the releaser skips.
  out = ort::SessionPtr(created, {api});
  return status;
}

// Takes ownership of the status, so the text is copied into lastError before the status is
// released on return. A null status means success and leaves lastError as it was.
bool InbetweenEngine::TakeStatus(ort::StatusPtr status) {
  if (!status) return false;
  lastError = api->GetErrorMessage(status.get());
  return true;
}

// Returns false so that callers can write "return FailOpen(...)". Runs under the engineLock taken
// by OpenEngine.
bool InbetweenEngine::FailOpen(const std::string& text, std::string& message) {
  openFailed = true;
  message = text;
  openError = text;
  return false;
}

}  // namespace speed
