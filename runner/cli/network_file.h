// The AI mode's network file, checked as the user sees it from `velmo about`: read from its
// ONNX protobuf, without the runtime, for the interface the effect runs it through.
#pragma once

#include <string>

namespace velmo {

// What the network file at a path is: missing, unusable (with what is wrong), or usable with
// float or float16 tensors.
struct NetworkFileCheck {
  bool found = false;
  std::string problem;      // empty when usable: each thing wrong, "; "-separated
  std::string elementType;  // "float" or "float16" when usable
};

// The effect needs inputs "img0", "img1" (1x3xhxw) and "timestep", the output "out" (1x3xhxw),
// the free dimensions named "h" and "w", and every tensor in float or every one in float16.
NetworkFileCheck CheckNetworkFile(const std::string& path);

}  // namespace velmo
