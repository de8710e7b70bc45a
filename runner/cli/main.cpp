// velmo: a command-line host for the Velmo Speed effect.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/pipl_reader.h"

namespace {

constexpr const char* kVersion = "1.2.2";

constexpr const char* kUsage =
    "usage: velmo [--plugin PATH] COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  about             load the effect and show what it is\n"
    "\n"
    "options:\n"
    "  --plugin PATH     the effect module to load (default: VelmoSpeed.aex beside velmo)\n"
    "  --help            show this help\n"
    "  --version         show the version of velmo\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "velmo: %s\n(see velmo --help)\n", message.c_str());
  return 2;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "velmo: %s\n", message.c_str());
  return 1;
}

std::string DefaultPluginPath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "VelmoSpeed.aex";
  return (exe.parent_path() / "VelmoSpeed.aex").string();
}

std::string VersionText(uint32_t v) {
  return std::to_string((v >> 19) & 7) + "." + std::to_string((v >> 15) & 15) + "." +
         std::to_string((v >> 11) & 15) + " (build " + std::to_string(v & 0x1FF) + ")";
}

int RunAbout(velmo::Host& host) {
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
  const velmo::PiPLInfo& p = host.module()->pipl();
  std::printf("%s\n", host.module()->path().c_str());
  std::printf("  name:       %s\n", p.name.c_str());
  std::printf("  match name: %s\n", p.matchName.c_str());
  std::printf("  category:   %s\n", p.category.c_str());
  std::printf("  version:    %s\n", VersionText(out.my_version).c_str());
  std::printf("  support:    %s\n\n%s\n", p.supportUrl.c_str(), text.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string plugin = DefaultPluginPath();
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--version") {
      std::printf("velmo %s\n", kVersion);
      return 0;
    }
    if (args[i] == "--plugin") {
      if (i + 1 >= args.size()) return UsageError("--plugin needs a path");
      plugin = args[++i];
      continue;
    }
    rest.push_back(args[i]);
  }
  if (rest.empty()) return UsageError("no command given");

  const std::string command = rest[0];
  if (command != "about") return UsageError("unknown command '" + command + "'");
  if (rest.size() > 1) return UsageError("about takes no arguments");

  velmo::Host host;
  std::string error;
  if (!host.LoadModule(plugin, error)) return Failure(error);
  return RunAbout(host);
}
