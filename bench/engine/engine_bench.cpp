// One in-between at 1920 x 1080 with the blend model on the CPU, float and half. Measures, in
// the same run: the whole Interpolate, the runtime's Run alone on the same tensors, the
// engine's own work (packing both inputs, unpacking the output, half conversion included)
// and a plain memcpy of the bytes that work writes. Prints the ratios at the end:
//   own work / Interpolate        target at most 10 %
//   own work / memcpy             target at most 2x
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "engine/inbetween_engine.h"
#include "engine/tensor_rows.h"

using namespace speed;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

std::vector<float> Image(uint32_t seed) {
  std::vector<float> image(size_t(kWidth) * kHeight * 3);
  uint32_t state = seed;
  for (float& v : image) {
    state = state * 1664525u + 1013904223u;
    v = float(state >> 8) / float(1u << 24);
  }
  return image;
}

struct Fixture {
  explicit Fixture(bool half) {
    const std::string model =
        std::string(VELMO_TEST_MODEL_DIR) + (half ? "/blend_half.onnx" : "/blend_float.onnx");
    std::string message;
    if (!engine.OpenEngine(model, message)) {
      std::fprintf(stderr, "engine_bench: %s\n", message.c_str());
      std::exit(1);
    }
    a = Image(1);
    b = Image(2);
    out.resize(a.size());
    // One call sizes the engine's buffers.
    engine.Interpolate(a, b, kWidth, kHeight, 0.25f, out, message);
  }
  InbetweenEngine engine;
  std::vector<float> a, b, out;
};

Fixture& FixtureFor(bool half) {
  static Fixture floatFixture(false);
  static Fixture halfFixture(true);
  return half ? halfFixture : floatFixture;
}

void Interpolate(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0) != 0);
  std::string message;
  for (auto _ : state) {
    if (!f.engine.Interpolate(f.a, f.b, kWidth, kHeight, 0.25f, f.out, message)) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(f.out.data());
  }
}

// The runtime's Run on tensors over the engine's buffers, as Interpolate issues it.
void RuntimeRun(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0) != 0);
  InbetweenEngine& e = f.engine;
  const OrtApi* api = e.api;
  const TensorGeometry g = PaddedGeometry(kWidth, kHeight);
  const int64_t shape[] = {1, 3, g.paddedHeight, g.paddedWidth};
  const int64_t phaseShape[] = {1, 1, 1, 1};
  const ONNXTensorElementDataType type =
      e.inputsAreHalf ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  float phase = 0.25f;
  uint16_t halfPhase = 0x3400;
  void* phaseData = e.inputsAreHalf ? static_cast<void*>(&halfPhase) : static_cast<void*>(&phase);
  OrtValue* inputs[3] = {};
  ort::Guard(api, api->CreateTensorWithDataAsOrtValue(e.memoryInfo, e.img0Buffer.data(),
                                                      e.img0Buffer.size(), shape, 4, type, &inputs[0]));
  ort::Guard(api, api->CreateTensorWithDataAsOrtValue(e.memoryInfo, e.img1Buffer.data(),
                                                      e.img1Buffer.size(), shape, 4, type, &inputs[1]));
  ort::Guard(api, api->CreateTensorWithDataAsOrtValue(e.memoryInfo, phaseData,
                                                      e.inputsAreHalf ? 2 : 4, phaseShape, 4, type,
                                                      &inputs[2]));
  const ort::ValuePtr held[3] = {ort::ValuePtr(inputs[0], {api}), ort::ValuePtr(inputs[1], {api}),
                                 ort::ValuePtr(inputs[2], {api})};
  const char* inputNames[] = {"img0", "img1", "timestep"};
  const char* outputNames[] = {"out"};
  for (auto _ : state) {
    OrtValue* output = nullptr;
    ort::StatusPtr status = ort::Guard(
        api, api->Run(e.session, nullptr, inputNames, inputs, 3, outputNames, 1, &output));
    const ort::ValuePtr result(output, {api});
    if (status) {
      state.SkipWithError(api->GetErrorMessage(status.get()));
      break;
    }
  }
}

// Packing both inputs and unpacking the output, as Interpolate does them.
void OwnWork(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0) != 0);
  InbetweenEngine& e = f.engine;
  const bool half = e.inputsAreHalf;
  const TensorGeometry g = PaddedGeometry(kWidth, kHeight);
  for (auto _ : state) {
    RunParallelChunks(g.paddedHeight,
                      [&](int32_t y) { PackInputRows(g, f.a.data(), half, e.img0Buffer.data(), y); });
    RunParallelChunks(g.paddedHeight,
                      [&](int32_t y) { PackInputRows(g, f.b.data(), half, e.img1Buffer.data(), y); });
    RunParallelChunks(kHeight,
                      [&](int32_t y) { UnpackOutputRows(g, e.img0Buffer.data(), half, f.out.data(), y); });
    benchmark::DoNotOptimize(f.out.data());
  }
}

// A plain copy of as many bytes as the own work writes: two input tensors and the output image.
void PlainCopy(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0) != 0);
  InbetweenEngine& e = f.engine;
  const std::vector<uint8_t> source(std::max(e.img0Buffer.size(), f.out.size() * 4), 1);
  for (auto _ : state) {
    std::memcpy(e.img0Buffer.data(), source.data(), e.img0Buffer.size());
    std::memcpy(e.img1Buffer.data(), source.data(), e.img1Buffer.size());
    std::memcpy(f.out.data(), source.data(), f.out.size() * 4);
    benchmark::DoNotOptimize(f.out.data());
  }
}

BENCHMARK(Interpolate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RuntimeRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OwnWork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration in milliseconds: the median when the run
// is repeated, else the single result.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        times[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* variant : {"0", "1"}) {
    auto time = [&](const char* name) {
      const auto it = reporter.times.find(std::string(name) + "/" + variant + "/real_time");
      return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double total = time("Interpolate"), run = time("RuntimeRun"), own = time("OwnWork"),
                 copy = time("PlainCopy");
    if (total <= 0 || copy <= 0) continue;
    std::printf("%s model: Interpolate %.2f ms, Run %.2f ms, own work %.2f ms (%.1f %% of "
                "Interpolate; Interpolate - Run = %.1f %%), memcpy %.2f ms, own work / memcpy "
                "%.2fx\n",
                variant[0] == '0' ? "float" : "half", total, run, own, 100.0 * own / total,
                100.0 * (total - run) / total, copy, own / copy);
  }
  benchmark::Shutdown();
  return 0;
}
