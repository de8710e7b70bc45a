// velmo about: loads the effect as a host does and shows what it is, and whether its AI mode
// has what it needs: ONNX Runtime beside velmo and a usable network file beside the module.
#include <cstdint>
#include <cstdio>

#include "cli/ai_files.h"
#include "cli/commands.h"
#include "core/host.h"

namespace velmo {
namespace {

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
  const AiFiles ai = CheckAiFiles(host.module()->path());
  std::printf("  AI in-betweens: %s\n",
              ai.Usable() ? "available" : "not available, the effect makes optical-flow in-betweens instead");
  std::printf("    ONNX Runtime: %s\n", ai.RuntimeLine().c_str());
  std::printf("    network:      %s\n\n%s\n", ai.NetworkLine().c_str(), text.c_str());
  return 0;
}

}  // namespace velmo
