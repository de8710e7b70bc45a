#include "cli/ai_files.h"

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/engine_contract.h"
#include "platform/platform.h"

namespace velmo {
namespace {

// Longest part of the runtime's own words kept in a line.
constexpr size_t kLongestRuntimeText = 300;

std::string FolderOf(const std::string& file) {
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

void CheckRuntime(AiFiles& files) {
  const std::string& path = files.runtimePath;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    files.runtimeState = "missing";
    return;
  }
  platform::LibraryHandle library = platform::LoadLibraryAt(path);
  if (!library) {
    files.runtimeState = "cannot be loaded: " + platform::LibraryError();
    return;
  }
  // Kept loaded, as the engine keeps it: the runtime allocates for the life of the process.
  using GetApiBase = const OrtApiBase* (*)();
  const auto get = reinterpret_cast<GetApiBase>(platform::FindSymbol(library, "OrtGetApiBase"));
  const OrtApiBase* base = get ? get() : nullptr;
  const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
  if (!version || !*version) {
    files.runtimeState = "not ONNX Runtime (it has no OrtGetApiBase)";
    return;
  }
  files.api = base->GetApi ? base->GetApi(speed::kOrtApiVersion) : nullptr;
  if (!files.api) {
    files.runtimeState = std::string("too old: version ") + version + " lacks the interface version " +
                         std::to_string(speed::kOrtApiVersion) + " that the effect needs";
    return;
  }
  files.runtimeUsable = true;
  files.runtimeState = std::string("found, version ") + version;
}

// The runtime's message on one line, cut to a readable length.
std::string RuntimeText(const OrtApi& api, OrtStatus* status) {
  std::string text = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (text.size() > kLongestRuntimeText) text = text.substr(0, kLongestRuntimeText) + "...";
  return text;
}

void NoLog(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// Whether the runtime opens the network as the effect's engine does (on the CPU): a file whose
// interface fits can still hold a graph the runtime refuses (an operator it lacks, an operator
// set newer than it). Empty when it opens. The runtime's own log is silenced: its words come
// in the line instead.
std::string SessionProblem(const OrtApi& api, const std::string& model) {
  // A runtime that offers the interface version has every entry; one that lacks these cannot
  // be asked.
  if (!api.CreateEnvWithCustomLogger || !api.ReleaseEnv || !api.CreateSessionOptions || !api.ReleaseSessionOptions ||
      !api.SetIntraOpNumThreads || !api.SetSessionGraphOptimizationLevel || !api.CreateSession || !api.ReleaseSession ||
      !api.GetErrorMessage || !api.ReleaseStatus)
    return "";
  OrtEnv* env = nullptr;
  if (OrtStatus* status = api.CreateEnvWithCustomLogger(NoLog, nullptr, ORT_LOGGING_LEVEL_FATAL, "velmo", &env))
    return "the runtime cannot start: " + RuntimeText(api, status);
  // Released at once: the effect makes its own environment, with its own log.
  const std::unique_ptr<OrtEnv, void (*)(OrtEnv*)> envGuard(env, api.ReleaseEnv);
  OrtSessionOptions* options = nullptr;
  if (OrtStatus* status = api.CreateSessionOptions(&options)) return "the runtime cannot start: " + RuntimeText(api, status);
  const std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> optionsGuard(options, api.ReleaseSessionOptions);
  // Opening, not running: one thread, and no time spent on optimising a graph for speed.
  if (OrtStatus* status = api.SetIntraOpNumThreads(options, 1)) api.ReleaseStatus(status);
  if (OrtStatus* status = api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_BASIC)) api.ReleaseStatus(status);
  OrtSession* session = nullptr;
  if (OrtStatus* status = api.CreateSession(env, model.c_str(), options, &session))
    return "ONNX Runtime cannot open it: " + RuntimeText(api, status);
  api.ReleaseSession(session);
  return "";
}

}  // namespace

AiFiles CheckAiFiles(const std::string& plugin) {
  AiFiles files;
  files.runtimePath = FolderOf(platform::ExecutableFile()) + platform::OnnxRuntimeLibraryName();
  CheckRuntime(files);
  files.networkPath = Absolute(FolderOf(plugin) + speed::kModelFileName);
  files.network = speed::CheckNetworkFile(files.networkPath);
  if (files.runtimeUsable && files.network.found && files.network.problem.empty()) {
    files.network.problem = SessionProblem(*files.api, files.networkPath);
    if (!files.network.problem.empty()) files.network.elementType.clear();
  }
  return files;
}

std::string AiFiles::RuntimeLine() const {
  if (runtimeState == "missing") return "missing (expected at " + runtimePath + ")";
  return runtimeState + " (" + runtimePath + ")";
}

std::string AiFiles::NetworkLine() const {
  if (!network.found) return "missing (expected at " + networkPath + ")";
  if (!network.problem.empty()) return "not usable: " + network.problem + " (" + networkPath + ")";
  return "usable, " + network.elementType + " (" + networkPath + ")";
}

std::string AiFiles::WhyNot() const {
  std::string why;
  if (!network.found || !network.problem.empty()) why = "the AI model is " + NetworkLine();
  if (!runtimeUsable) {
    std::string runtime = "ONNX Runtime " + (runtimeState.rfind("cannot", 0) == 0 ? "" : std::string("is ")) + RuntimeLine();
    if (runtimeState.rfind("not ONNX", 0) == 0) runtime = "the file at ONNX Runtime's place is " + RuntimeLine();
    why += (why.empty() ? "" : "; ") + runtime;
  }
  return why;
}

}  // namespace velmo
