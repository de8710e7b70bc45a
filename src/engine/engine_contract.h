// What the engine expects of the files beside the module, shared with hosts that check those
// files before a render.
#pragma once

#include <cstdint>

namespace speed {

// The model file, looked for in the folder of the module's own file.
constexpr const char* kModelFileName = "VelmoSpeed_rife426.onnx";
// The OrtApi version the engine is written against.
constexpr uint32_t kOrtApiVersion = 23;

}  // namespace speed
