// What the AI choice needs, checked once for `velmo about` and for the first line of
// `velmo render` and `velmo inbetween`, so that both say the same: ONNX Runtime beside velmo
// and a usable network file beside the module.
#pragma once

#include <string>

#include "engine/network_interface.h"

struct OrtApi;

namespace velmo {

struct AiFiles {
  std::string runtimePath;
  bool runtimeUsable = false;
  std::string runtimeState;  // "found, version 1.2.3", "missing", "cannot be loaded: ...", ...
  const OrtApi* api = nullptr;  // the runtime's interface, when it is usable
  std::string networkPath;
  // What the file is, and when its interface fits and the runtime is usable, whether the
  // runtime opens it.
  speed::NetworkFileCheck network;

  bool Usable() const { return runtimeUsable && network.found && network.problem.empty(); }
  // `velmo about`'s lines: what each file is, with its path.
  std::string RuntimeLine() const;
  std::string NetworkLine() const;
  // Why the AI in-betweens cannot be made, each file that stands in the way named with its
  // path; empty when they can.
  std::string WhyNot() const;
};

// Checks the runtime beside the running executable and the network beside the module at
// `plugin`, which the runtime, when usable, opens as the effect's engine will. The runtime,
// when it loads, is kept loaded, as the effect keeps it.
AiFiles CheckAiFiles(const std::string& plugin);

}  // namespace velmo
