// The AI mode's network file, checked for the interface the effect runs it through: read from
// its ONNX protobuf, without the runtime. The engine refuses at its start a file this check
// refuses, and `velmo about` and the first line of `velmo render` say what it found, so what
// they say is what the effect does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace speed {

// What the network file at a path is: missing, unusable (with what is wrong), or usable with
// float or float16 tensors.
struct NetworkFileCheck {
  bool found = false;
  std::string problem;      // empty when usable: each thing wrong, "; "-separated
  std::string elementType;  // "float" or "float16" when usable
};

// The effect needs inputs "img0", "img1" (1x3xhxw) and "timestep" (1x1x1x1), the output "out"
// (1x3xhxw), the free dimensions named "h" and "w", and every tensor in float or every one in
// float16. Something other than a regular file at the path (a folder, a device) is found and
// not usable; it is never read.
NetworkFileCheck CheckNetworkFile(const std::filesystem::path& path);

// The same check of a file's bytes. Any bytes are taken: damaged ones give a problem, never a
// crash, an exception or a read outside them.
NetworkFileCheck CheckNetworkBytes(std::string_view bytes);

}  // namespace speed
