// Scoped ownership of ONNX Runtime objects: each handle is released through the OrtApi
// table it came from, on every path out of the scope that holds it.
#pragma once

#include <onnxruntime_c_api.h>

#include <memory>

namespace speed {

namespace ort {

// Calls the table's Release function for one object type; null handles are skipped.
template <class T, void (ORT_API_CALL* OrtApi::*Release)(T*)>
struct Releaser {
  const OrtApi* api = nullptr;
  void operator()(T* handle) const {
    if (handle && api) (api->*Release)(handle);
  }
};

using StatusPtr = std::unique_ptr<OrtStatus, Releaser<OrtStatus, &OrtApi::ReleaseStatus>>;
using SessionPtr = std::unique_ptr<OrtSession, Releaser<OrtSession, &OrtApi::ReleaseSession>>;
using SessionOptionsPtr =
    std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>>;
using TypeInfoPtr = std::unique_ptr<OrtTypeInfo, Releaser<OrtTypeInfo, &OrtApi::ReleaseTypeInfo>>;
using TensorInfoPtr =
    std::unique_ptr<OrtTensorTypeAndShapeInfo,
                    Releaser<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>>;
using RunOptionsPtr =
    std::unique_ptr<OrtRunOptions, Releaser<OrtRunOptions, &OrtApi::ReleaseRunOptions>>;
using ValuePtr = std::unique_ptr<OrtValue, Releaser<OrtValue, &OrtApi::ReleaseValue>>;

// Wraps a status returned by a call so that it is released even when nobody looks at it.
inline StatusPtr Guard(const OrtApi* api, OrtStatus* status) { return StatusPtr(status, {api}); }

}  // namespace ort

}  // namespace speed
