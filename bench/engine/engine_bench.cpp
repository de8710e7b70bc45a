// One in-between at 1920 x 1080 on the CPU with the blend model, float and half, and with the
// rife-like timing model (float; made by ../shared/tools/make_rife_like_model.py into the
// build's bench_models/ on first use). Measures, in the same run: the whole Interpolate, the
// runtime's Run alone on the same tensors, the engine's own work (both inputs read row by row
// and packed, the output unpacked, half conversion included) and a plain memcpy of the bytes
// that work writes. Prints the ratios at the end:
//   own work / Interpolate        target at most 10 % (blend), 5 % (rife-like)
//   own work / memcpy             target at most 2x
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

enum Variant { kBlendFloat = 0, kBlendHalf = 1, kRifeLike = 2 };

// The rife-like model, made on first use; exits when it cannot be made.
std::string RifeLikeModel() {
  const std::string folder = std::string(VELMO_BENCH_MODEL_DIR);
  const std::string model = folder + "/rife_like.onnx";
  if (!std::filesystem::exists(model)) {
    std::error_code ignored;  // a folder that cannot be made fails the command below
    std::filesystem::create_directories(folder, ignored);
    const std::string command =
        "/usr/bin/python3 '" + std::string(VELMO_RIFE_LIKE_TOOL) + "' '" + folder + "' >/dev/null";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(model)) {
      std::fprintf(stderr, "engine_bench: could not make %s with %s\n", model.c_str(),
                   VELMO_RIFE_LIKE_TOOL);
      std::exit(1);
    }
  }
  return model;
}

std::string ModelFor(Variant variant) {
  if (variant == kRifeLike) return RifeLikeModel();
  return std::string(VELMO_TEST_MODEL_DIR) +
         (variant == kBlendHalf ? "/blend_half.onnx" : "/blend_float.onnx");
}

struct Fixture {
  explicit Fixture(Variant variant) {
    std::string message;
    if (!engine.OpenEngine(ModelFor(variant), message)) {
      std::fprintf(stderr, "engine_bench: %s\n", message.c_str());
      std::exit(1);
    }
    a = Image(1);
    b = Image(2);
    out.resize(a.size());
    const TensorGeometry g = PaddedGeometry(kWidth, kHeight);
    const size_t bytes = (engine.inputsAreHalf ? 2 : 4) * size_t(g.planeSize) * 3;
    img0.resize(bytes);
    img1.resize(bytes);
    // The runtime alone runs on the same packed images as Interpolate: its time depends on them.
    const bool half = engine.inputsAreHalf;
    for (int32_t y = 0; y < g.paddedHeight; ++y) {
      PackInputRows(g, a.data(), half, img0.data(), y);
      PackInputRows(g, b.data(), half, img1.data(), y);
    }
    // One call makes the runtime's first-run allocations.
    engine.Interpolate(a, b, kWidth, kHeight, 0.25f, out, message);
  }
  InbetweenEngine engine;
  std::vector<float> a, b, out;
  std::vector<uint8_t> img0, img1;  // tensors for the runtime's Run alone
};

Fixture& FixtureFor(int64_t variant) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  std::unique_ptr<Fixture>& f = fixtures[variant];
  if (!f) f = std::make_unique<Fixture>(Variant(variant));
  return *f;
}

void Interpolate(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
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
  Fixture& f = FixtureFor(state.range(0));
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
  ort::Guard(api, api->CreateTensorWithDataAsOrtValue(e.memoryInfo, f.img0.data(), f.img0.size(),
                                                      shape, 4, type, &inputs[0]));
  ort::Guard(api, api->CreateTensorWithDataAsOrtValue(e.memoryInfo, f.img1.data(), f.img1.size(),
                                                      shape, 4, type, &inputs[1]));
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

// Packing both inputs and unpacking the output, as Interpolate does them: the images read
// row by row into the tensors (kept between runs, as the engine keeps its own), the output
// unpacked into an image. The output image itself is the caller's, made for the cache.
void OwnWork(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  const bool half = f.engine.inputsAreHalf;
  const TensorGeometry g = PaddedGeometry(kWidth, kHeight);
  const ImageRows rowsA = RowsOf(f.a, kWidth), rowsB = RowsOf(f.b, kWidth);
  for (auto _ : state) {
    for (auto [rows, tensor] : {std::pair{&rowsA, f.img0.data()}, std::pair{&rowsB, f.img1.data()}}) {
      RunParallelChunks(g.paddedHeight, [&](int32_t y) {
        thread_local std::vector<float> row;
        row.resize(size_t(kWidth) * 3);
        (*rows)(SourceRowOf(g, y), row.data());
        PackInputRow(g, row.data(), half, tensor, y);
      });
    }
    RunParallelChunks(kHeight,
                      [&](int32_t y) { UnpackOutputRows(g, f.img0.data(), half, f.out.data(), y); });
    benchmark::DoNotOptimize(f.out.data());
  }
}

// A plain copy of as many bytes as the own work writes: two input tensors and the output image.
void PlainCopy(benchmark::State& state) {
  Fixture& f = FixtureFor(state.range(0));
  const std::vector<uint8_t> source(std::max(f.img0.size(), f.out.size() * 4), 1);
  for (auto _ : state) {
    std::memcpy(f.img0.data(), source.data(), f.img0.size());
    std::memcpy(f.img1.data(), source.data(), f.img1.size());
    std::memcpy(f.out.data(), source.data(), f.out.size() * 4);
    benchmark::DoNotOptimize(f.out.data());
  }
}

// The blend variants first, as before; the rife-like one last (a run takes seconds).
BENCHMARK(Interpolate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RuntimeRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OwnWork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Interpolate)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(RuntimeRun)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(OwnWork)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCopy)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  for (const char* variant : {"0", "1", "2"}) {
    auto time = [&](const char* name) {
      // "Name/variant/real_time", or with a fixed count "Name/variant/iterations:N/real_time".
      const std::string prefix = std::string(name) + "/" + variant + "/";
      for (const auto& [key, ms] : reporter.times) {
        if (key.starts_with(prefix) && key.ends_with("real_time")) return ms;
      }
      return 0.0;
    };
    const double total = time("Interpolate"), run = time("RuntimeRun"), own = time("OwnWork"),
                 copy = time("PlainCopy");
    if (total <= 0 || copy <= 0) continue;
    const char* names[] = {"float", "half", "rife-like (float)"};
    std::printf("%s model: Interpolate %.2f ms, Run %.2f ms, own work %.2f ms (%.1f %% of "
                "Interpolate; Interpolate - Run = %.1f %%), memcpy %.2f ms, own work / memcpy "
                "%.2fx\n",
                names[variant[0] - '0'], total, run, own, 100.0 * own / total,
                100.0 * (total - run) / total, copy, own / copy);
  }
  benchmark::Shutdown();
  return 0;
}
