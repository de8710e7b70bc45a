// velmo about: loads the effect as a host does and shows what it is, and whether its AI mode
// has what it needs: ONNX Runtime beside velmo and a usable network file beside the module.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/network_file.h"
#include "core/host.h"
#include "platform/platform.h"

namespace velmo {
namespace {

// The first two entries of ONNX Runtime's OrtApiBase, as its C interface lays them out: enough
// to ask the library its version without linking it.
struct RuntimeApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

std::string FolderOf(const std::string& file) {
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// "found, version X (PATH)" or why not.
std::string RuntimeLine() {
  const std::string path = FolderOf(platform::ExecutableFile()) + platform::OnnxRuntimeLibraryName();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "missing (expected at " + path + ")";
  platform::LibraryHandle library = platform::LoadLibraryAt(path);
  if (!library) return "cannot be loaded (" + path + ": " + platform::LibraryError() + ")";
  using GetApiBase = const RuntimeApiBase* (*)();
  const auto get = reinterpret_cast<GetApiBase>(platform::FindSymbol(library, "OrtGetApiBase"));
  const RuntimeApiBase* base = get ? get() : nullptr;
  const std::string version = base && base->GetVersionString ? base->GetVersionString() : "";
  // Kept loaded, as the engine keeps it: the runtime allocates for the life of the process.
  if (version.empty()) return "not ONNX Runtime (" + path + " has no OrtGetApiBase)";
  return "found, version " + version + " (" + path + ")";
}

std::string NetworkLine(const std::string& plugin) {
  const std::string path = Absolute(FolderOf(plugin) + "VelmoSpeed_rife426.onnx");
  const NetworkFileCheck check = CheckNetworkFile(path);
  if (!check.found) return "missing (expected at " + path + ")";
  if (!check.problem.empty()) return "not usable: " + check.problem + " (" + path + ")";
  return "usable, " + check.elementType + " (" + path + ")";
}

std::string VersionText(uint32_t v) {
  return std::to_string((v >> 19) & 7) + "." + std::to_string((v >> 15) & 15) + "." +
         std::to_string((v >> 11) & 15) + " (build " + std::to_string(v & 0x1FF) + ")";
}

}  // namespace

int RunAbout(Args& args, const GlobalOptions& global) {
  const auto positional = args.Positional();
  if (args.failed()) return UsageError(args.error());
  if (!positional.empty()) return UsageError("about takes no arguments");

  Host host;
  std::string error;
  if (!host.LoadModule(global.plugin, error)) return Failure(error);
  PF_OutData out{};
  if (const PF_Err err = host.Send(PF_Cmd_GLOBAL_SETUP, out)) {
    return Failure("the effect's global set-up failed with error " + std::to_string(err));
  }
  PF_OutData about{};
  if (const PF_Err err = host.Send(PF_Cmd_ABOUT, about)) {
    return Failure("the effect's about command failed with error " + std::to_string(err));
  }
  std::string text = about.return_msg;
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  const PiPLInfo& p = host.module()->pipl();
  std::printf("%s\n", host.module()->path().c_str());
  std::printf("  name:       %s\n", p.name.c_str());
  std::printf("  match name: %s\n", p.matchName.c_str());
  std::printf("  category:   %s\n", p.category.c_str());
  std::printf("  version:    %s\n", VersionText(out.my_version).c_str());
  std::printf("  support:    %s\n", p.supportUrl.c_str());
  const std::string runtime = RuntimeLine(), network = NetworkLine(host.module()->path());
  const bool ai = runtime.rfind("found", 0) == 0 && network.rfind("usable", 0) == 0;
  std::printf("  AI in-betweens: %s\n", ai ? "available" : "not available, the effect makes optical-flow in-betweens instead");
  std::printf("    ONNX Runtime: %s\n", runtime.c_str());
  std::printf("    network:      %s\n\n%s\n", network.c_str(), text.c_str());
  return 0;
}

}  // namespace velmo
