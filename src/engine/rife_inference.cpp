// One run of the network: pack the two images into padded planar tensors, pick the session
// for the padded size, run, and unpack the cropped result.
#include <algorithm>
#include <utility>

#include "common/parallel.h"
#include "engine/half_float.h"
#include "engine/inbetween_engine.h"
#include "engine/tensor_rows.h"

namespace speed {

namespace {

// Run pairs these names with inputValues by position, so this order has to match the specs array
// in RunModel.
constexpr const char* kInputNames[] = {"img0", "img1", "timestep"};
constexpr const char* kOutputNames[] = {"out"};
// Asks the runtime to give back, at the end of a run, the blocks of its CPU arena that the run
// no longer uses.
constexpr const char* kShrinkArena = "memory.enable_memory_arena_shrinkage";
constexpr const char* kCpuArena = "cpu:0";

}  // namespace

// The vector is resized through a callback that RunNetwork calls only once a checked result is
// ready, so a failed run leaves the caller's output as it was.
bool InbetweenEngine::Interpolate(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                                  int32_t height, float t, std::vector<float>& output,
                                  std::string& message) {
  const auto storage = [&] {
    output.resize(size_t(width) * size_t(height) * 3);
    return output.data();
  };
  return RunNetwork(imageA, imageB, width, height, t, storage, message);
}

bool InbetweenEngine::Interpolate(std::span<const float> imageA, std::span<const float> imageB,
                                  int32_t width, int32_t height, float t, std::span<float> output,
                                  std::string& message) {
  // A caller's size that does not match its lists would make the row loops leave them.
  const size_t imageElements = PaddedSizeFits(width, height) ? size_t(width) * size_t(height) * 3 : 0;
  // An element count of 0 stands for a size PaddedSizeFits refused, which is tested first so that
  // the product is never formed from such sides.
  if (imageElements == 0 || imageA.size() != imageElements || imageB.size() != imageElements ||
      output.size() != imageElements) {
    // The session is shared state, so it is read under the lock even to choose a message. The lock
    // stays inside this branch because RunNetwork takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(engineLock);
    message = session ? "image size does not match its data" : "engine not open";
    return false;
  }
  return RunNetwork(RowsOf(imageA, width), RowsOf(imageB, width), width, height, t,
                    [&] { return output.data(); }, message);
}

bool InbetweenEngine::RunNetwork(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                                 int32_t height, float t, const std::function<float*()>& storage,
                                 std::string& message) {
  // Held for the whole run: the input buffers, the session list and lastError belong to the
  // engine, and the session chosen below must not be evicted by another call while it runs.
  std::lock_guard<std::mutex> lock(engineLock);
  if (!session) {
    message = "engine not open";
    return false;
  }
  // The row-callback overload arrives here unchecked, and PaddedGeometry requires a size that
  // fits.
  if (!PaddedSizeFits(width, height)) {
    message = "image size does not match its data";
    return false;
  }
  const TensorGeometry geometry = PaddedGeometry(width, height);
  OrtSession* run = ChooseSession(geometry.paddedWidth, geometry.paddedHeight);

  const bool half = inputsAreHalf;
  // Sized by the padded planes: 1920x1080 pads to 1920x1088, which is 2,088,960 elements a plane
  // and 6,266,880 in three, so 12,533,760 bytes as halves or twice that as floats.
  const size_t bytes = (half ? 2 : 4) * size_t(geometry.planeSize) * 3;
  img0Buffer.resize(bytes);
  img1Buffer.resize(bytes);
  for (auto [rows, tensor] :
       {std::pair{&imageA, img0Buffer.data()}, std::pair{&imageB, img1Buffer.data()}}) {
    // Runs over the padded height, so the last image row is fetched again for each padding row: at
    // height 1080, tensor rows 1080 to 1087 all read row 1079.
    RunParallelChunks(geometry.paddedHeight, [&](int32_t y) {
      // One scratch row per thread keeps parallel rows apart and reuses its allocation; the resize
      // follows a width that changed since the last run.
      thread_local std::vector<float> row;
      row.resize(size_t(width) * 3);
      (*rows)(SourceRowOf(geometry, y), row.data());
      PackInputRow(geometry, row.data(), half, tensor, y);
    });
  }

  const int64_t imageShape[] = {1, 3, geometry.paddedHeight, geometry.paddedWidth};
  ort::ValuePtr result(nullptr, {api});
  // Tensors too large to keep are not kept inside the runtime either: its arena would hold the
  // largest run's intermediate tensors for the life of the process.
  const bool ran = RunModel(run, imageShape, t, bytes > keptTensorBytes, result);
  // Only after RunModel has returned, because its input tensors point into these buffers. Swapping
  // with an empty vector gives up the capacity, which clear() would keep.
  if (bytes > keptTensorBytes) {
    std::vector<uint8_t>().swap(img0Buffer);
    std::vector<uint8_t>().swap(img1Buffer);
  }
  void* data = nullptr;
  if (ran && !TakeStatus(ort::Guard(api, api->GetTensorMutableData(result.get(), &data)))) {
    if (!data) {
      lastError = "the model's output has no data";
    } else if (CheckOutput(result.get(), geometry.planeSize)) {
      // The data pointer belongs to result, so the rows are copied out before this function
      // returns.
      float* out = storage();
      RunParallelChunks(height, [&](int32_t y) { UnpackOutputRows(geometry, data, half, out, y); });
      return true;
    }
  }
  message = lastError;
  return false;
}

// With DirectML each padded size gets its own session, so images of 1920x1080 and 1920x1088 share
// one. The general session serves when DirectML is off or a sized session can't be created. The
// engine keeps ownership of the returned pointer.
OrtSession* InbetweenEngine::ChooseSession(int32_t paddedWidth, int32_t paddedHeight) {
  if (!useDirectML) return session;
  for (SizedSession& sized : sizedSessions) {
    if (sized.width == paddedWidth && sized.height == paddedHeight) {
      sized.lastUse = ++useCounter;
      return sized.session;
    }
  }
  const std::pair<int32_t, int32_t> size{paddedWidth, paddedHeight};
  // A size that failed once is not tried again, which spares every later run the cost of another
  // failing creation.
  if (std::find(failedSizes.begin(), failedSizes.end(), size) != failedSizes.end()) return session;

  ort::SessionPtr created(nullptr, {api});
  if (TakeStatus(CreateRifeSession(paddedWidth, paddedHeight, created))) {
    failedSizes.push_back(size);
    return session;
  }
  // Making room comes after the creation succeeded, so a failed size evicts nothing.
  if (sizedSessions.size() >= kMaxSizedSessions) {
    // The first entry with the smallest stamp is the least recently used.
    const auto oldest = std::min_element(
        sizedSessions.begin(), sizedSessions.end(),
        [](const SizedSession& x, const SizedSession& y) { return x.lastUse < y.lastUse; });
    // Takes over the raw handle before erase invalidates the iterator; the old session is released
    // at the end of this block.
    const ort::SessionPtr replaced(oldest->session, {api});
    sizedSessions.erase(oldest);
  }
  // release() hands the new session to the list, which from here on holds the only handle to it.
  sizedSessions.push_back({paddedWidth, paddedHeight, created.release(), 0});
  sizedSessions.back().lastUse = ++useCounter;
  return sizedSessions.back().session;
}

bool InbetweenEngine::RunModel(OrtSession* run, const int64_t* imageShape, float t,
                               bool shrinkArena, ort::ValuePtr& output) {
  const ONNXTensorElementDataType type =
      inputsAreHalf ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  const size_t elementSize = inputsAreHalf ? 2 : 4;
  float phase = t;
  // The tensors wrap memory without copying it, so both forms of the time step are locals that
  // outlive Run. For t = 0.5 the half is 0x3800, passed as 2 bytes.
  uint16_t halfPhase = FloatToHalf(t);
  void* phaseData = inputsAreHalf ? static_cast<void*>(&halfPhase) : static_cast<void*>(&phase);
  const int64_t phaseShape[] = {1, 1, 1, 1};

  struct TensorSpec {
    void* data;
    size_t bytes;
    const int64_t* shape;
  };
  const TensorSpec specs[] = {
      {img0Buffer.data(), img0Buffer.size(), imageShape},
      {img1Buffer.data(), img1Buffer.size(), imageShape},
      {phaseData, elementSize, phaseShape},
  };
  ort::ValuePtr inputs[3] = {ort::ValuePtr(nullptr, {api}), ort::ValuePtr(nullptr, {api}),
                             ort::ValuePtr(nullptr, {api})};
  for (size_t i = 0; i < 3; ++i) {
    OrtValue* created = nullptr;
    const bool failed = TakeStatus(ort::Guard(
        api, api->CreateTensorWithDataAsOrtValue(memoryInfo, specs[i].data, specs[i].bytes,
                                                 specs[i].shape, 4, type, &created)));
    // Stored before the failure test so that whatever was created is released on every path.
    inputs[i].reset(created);
    if (failed) return false;
  }
  const OrtValue* inputValues[] = {inputs[0].get(), inputs[1].get(), inputs[2].get()};
  // Null options make the runtime use its defaults.
  const ort::RunOptionsPtr options = shrinkArena ? ShrinkingRunOptions() : ort::RunOptionsPtr(nullptr, {api});
  // Starting from null asks the runtime to allocate the output itself; RunNetwork then checks its
  // size and type.
  OrtValue* produced = nullptr;
  const bool failed = TakeStatus(ort::Guard(
      api, api->Run(run, options.get(), kInputNames, inputValues, 3, kOutputNames, 1, &produced)));
  output.reset(produced);
  return !failed;
}

ort::RunOptionsPtr InbetweenEngine::ShrinkingRunOptions() {
  OrtRunOptions* created = nullptr;
  // Without them the run goes on as before: the memory is only held longer.
  if (ort::Guard(api, api->CreateRunOptions(&created))) return ort::RunOptionsPtr(nullptr, {api});
  ort::RunOptionsPtr options(created, {api});
  // The status is dropped on purpose, as a run without this entry still gives the same result.
  ort::Guard(api, api->AddRunConfigEntry(options.get(), kShrinkArena, kCpuArena));
  return options;
}

bool InbetweenEngine::CheckOutput(const OrtValue* output, int64_t planeSize) {
  // Reading three planes from a tensor of another size or type would leave its data.
  OrtTensorTypeAndShapeInfo* rawInfo = nullptr;
  if (TakeStatus(ort::Guard(api, api->GetTensorTypeAndShape(output, &rawInfo)))) return false;
  const ort::TensorInfoPtr info(rawInfo, {api});
  size_t count = 0;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (TakeStatus(ort::Guard(api, api->GetTensorShapeElementCount(info.get(), &count))) ||
      TakeStatus(ort::Guard(api, api->GetTensorElementType(info.get(), &type)))) {
    return false;
  }
  const ONNXTensorElementDataType expected =
      inputsAreHalf ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  // The count covers the padded planes, not the cropped image, because UnpackOutputRows does the
  // cropping later.
  if (count != size_t(planeSize) * 3 || type != expected) {
    // No runtime call failed here, so the text is set by hand for RunNetwork to pass on.
    lastError = "the model's output is not three planes of the input's size and type";
    return false;
  }
  return true;
}

}  // namespace speed
