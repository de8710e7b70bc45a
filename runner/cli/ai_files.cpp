#include "cli/ai_files.h"

#include <cstdint>
#include <filesystem>

#include "platform/platform.h"

namespace velmo {
namespace {

// The first two entries of ONNX Runtime's OrtApiBase, as its C interface lays them out: enough
// to ask the library its version, and whether it offers the interface the effect is written
// against, without linking it.
struct RuntimeApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// The OrtApi version the effect asks for (the engine's kOrtApiVersion).
constexpr uint32_t kApiVersion = 23;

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
  using GetApiBase = const RuntimeApiBase* (*)();
  const auto get = reinterpret_cast<GetApiBase>(platform::FindSymbol(library, "OrtGetApiBase"));
  const RuntimeApiBase* base = get ? get() : nullptr;
  const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
  if (!version || !*version) {
    files.runtimeState = "not ONNX Runtime (it has no OrtGetApiBase)";
    return;
  }
  if (!base->GetApi || !base->GetApi(kApiVersion)) {
    files.runtimeState = std::string("too old: version ") + version + " lacks the interface version " +
                         std::to_string(kApiVersion) + " that the effect needs";
    return;
  }
  files.runtimeUsable = true;
  files.runtimeState = std::string("found, version ") + version;
}

}  // namespace

AiFiles CheckAiFiles(const std::string& plugin) {
  AiFiles files;
  files.runtimePath = FolderOf(platform::ExecutableFile()) + platform::OnnxRuntimeLibraryName();
  CheckRuntime(files);
  files.networkPath = Absolute(FolderOf(plugin) + "VelmoSpeed_rife426.onnx");
  files.network = speed::CheckNetworkFile(files.networkPath);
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
