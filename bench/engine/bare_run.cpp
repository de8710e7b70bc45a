// The network alone: runs an in-between model through ONNX Runtime with the engine's session
// options on the CPU, on random 1920 x 1080 images padded as the engine pads them (1920 x 1088),
// and prints the median time of one run. The reference for what the effect's in-betweens cost.
//
//   bare_run MODEL [--runs N] [--intra T] [--concurrent C] [--size WxH] [--arena on|off]
//                 [--spin] [--shrink] [--dump FILE]
//
// --runs N        timed runs per thread after one untimed warm-up run (default 3)
// --intra T       intra-op threads of the session (default: the engine's choice; 0 leaves
//                 the count to the runtime)
// --concurrent C  C threads run the one session at once (default 1), as C render threads would
// --size WxH      image size before padding (default 1920x1080)
// --arena on|off  the runtime's CPU memory arena (default on, as the engine has it)
// --spin          the runtime's threads spin between parallel parts (the engine's sleep)
// --shrink        the arena gives back its free memory at the end of every run
// --dump FILE     writes the last output of the first thread to FILE (raw floats), to compare
//                 the results of two thread counts
//
// Prints one line "bare run: ..." with the median seconds of one run and, with C > 1, the
// runs finished per second over the whole timed part.
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_policy.h"
#include "engine/tensor_rows.h"
#include "platform/platform.h"

namespace {

const OrtApi* api = nullptr;

void Check(OrtStatus* status, const char* what) {
  if (!status) return;
  std::fprintf(stderr, "bare_run: %s: %s\n", what, api->GetErrorMessage(status));
  api->ReleaseStatus(status);
  std::exit(1);
}

struct Options {
  std::string model;
  int runs = 3;
  int intra = -1;  // -1: the engine's choice; 0: the runtime's
  int concurrent = 1;
  int width = 1920;
  int height = 1080;
  int arena = -1;  // -1: as the engine has it (on)
  bool shrink = false;
  bool spin = false;
  std::string dump;  // where the first thread's last output goes, raw floats
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--runs" && hasValue) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--intra" && hasValue) {
      o.intra = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--concurrent" && hasValue) {
      o.concurrent = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--size" && hasValue) {
      if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) o.width = 0;
    } else if (a == "--dump" && hasValue) {
      o.dump = argv[++i];
    } else if (a == "--spin") {
      o.spin = true;
    } else if (a == "--shrink") {
      o.shrink = true;
    } else if (a == "--arena" && hasValue) {
      const std::string v = argv[++i];
      o.arena = v == "on" ? 1 : v == "off" ? 0 : -2;
    } else if (o.model.empty() && a[0] != '-') {
      o.model = a;
    } else {
      o.model.clear();
      break;
    }
  }
  if (o.model.empty() || o.width <= 0 || o.height <= 0 || o.arena == -2) {
    std::fprintf(stderr,
                 "usage: bare_run MODEL [--runs N] [--intra T] [--concurrent C] [--size WxH] "
                 "[--arena on|off] [--spin] [--shrink] [--dump FILE]\n");
    std::exit(2);
  }
  return o;
}

// The engine's CPU session: memory pattern off, sequential, full optimisation, the run policy's
// threads.
OrtSession* OpenSession(OrtEnv* env, const Options& o, int intra, bool arena) {
  OrtSessionOptions* options = nullptr;
  Check(api->CreateSessionOptions(&options), "CreateSessionOptions");
  Check(api->DisableMemPattern(options), "DisableMemPattern");
  Check(api->SetSessionExecutionMode(options, ORT_SEQUENTIAL), "SetSessionExecutionMode");
  Check(api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL), "optimisation level");
  Check(api->SetIntraOpNumThreads(options, intra), "SetIntraOpNumThreads");
  if (!arena) Check(api->DisableCpuMemArena(options), "DisableCpuMemArena");
  Check(api->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", o.spin ? "1" : "0"),
        "spinning");
  OrtSession* session = nullptr;
  Check(api->CreateSession(env, o.model.c_str(), options, &session), "CreateSession");
  api->ReleaseSessionOptions(options);
  return session;
}

struct Inputs {
  std::vector<float> img0, img1;
  float phase = 0.5f;
  int64_t shape[4] = {1, 3, 0, 0};
};

Inputs RandomInputs(const Options& o) {
  const speed::TensorGeometry g = speed::PaddedGeometry(o.width, o.height);
  Inputs in;
  in.shape[2] = g.paddedHeight;
  in.shape[3] = g.paddedWidth;
  uint32_t state = 1;
  for (std::vector<float>* image : {&in.img0, &in.img1}) {
    image->resize(size_t(g.planeSize) * 3);
    for (float& v : *image) {
      state = state * 1664525u + 1013904223u;
      v = float(state >> 8) / float(1u << 24);
    }
  }
  return in;
}

double RunOnce(OrtSession* session, OrtMemoryInfo* memory, Inputs& in, bool shrink,
               const std::string& dump = {}) {
  const int64_t phaseShape[] = {1, 1, 1, 1};
  OrtValue* inputs[3] = {};
  const size_t bytes = in.img0.size() * sizeof(float);
  const auto type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  Check(api->CreateTensorWithDataAsOrtValue(memory, in.img0.data(), bytes, in.shape, 4, type,
                                            &inputs[0]), "img0");
  Check(api->CreateTensorWithDataAsOrtValue(memory, in.img1.data(), bytes, in.shape, 4, type,
                                            &inputs[1]), "img1");
  Check(api->CreateTensorWithDataAsOrtValue(memory, &in.phase, sizeof(float), phaseShape, 4, type,
                                            &inputs[2]), "timestep");
  const char* inputNames[] = {"img0", "img1", "timestep"};
  const char* outputNames[] = {"out"};
  OrtValue* output = nullptr;
  OrtRunOptions* runOptions = nullptr;
  if (shrink) {
    Check(api->CreateRunOptions(&runOptions), "CreateRunOptions");
    Check(api->AddRunConfigEntry(runOptions, "memory.enable_memory_arena_shrinkage", "cpu:0"),
          "arena shrinkage");
  }
  const auto start = std::chrono::steady_clock::now();
  Check(api->Run(session, runOptions, inputNames, inputs, 3, outputNames, 1, &output), "Run");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!dump.empty()) {
    float* data = nullptr;
    Check(api->GetTensorMutableData(output, reinterpret_cast<void**>(&data)), "output data");
    if (std::FILE* file = std::fopen(dump.c_str(), "wb")) {
      std::fwrite(data, sizeof(float), in.img0.size(), file);
      std::fclose(file);
    }
  }
  api->ReleaseValue(output);
  if (runOptions) api->ReleaseRunOptions(runOptions);
  for (OrtValue* v : inputs) api->ReleaseValue(v);
  return took.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  // The runtime beside the program, loaded as the engine loads it.
  const std::string self = platform::ExecutableFile();
  const std::string runtime = self.substr(0, self.find_last_of("\\/") + 1) +
                              platform::OnnxRuntimeLibraryName();
  using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
  const auto getApiBase = reinterpret_cast<GetApiBase>(platform::FindSymbol(
      platform::LoadLibraryAt(runtime), "OrtGetApiBase"));
  api = getApiBase ? getApiBase()->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    std::fprintf(stderr, "bare_run: no runtime of API version %d at %s\n", ORT_API_VERSION,
                 runtime.c_str());
    return 1;
  }
  const speed::RunPolicy policy = speed::ChooseRunPolicy(std::thread::hardware_concurrency());
  const int intra = o.intra >= 0 ? o.intra : policy.intraOpThreads;
  const bool arena = o.arena != 0;
  OrtEnv* env = nullptr;
  Check(api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bare_run", &env), "CreateEnv");
  OrtSession* session = OpenSession(env, o, intra, arena);
  OrtMemoryInfo* memory = nullptr;
  Check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory), "memory info");

  std::vector<Inputs> inputs;
  for (int i = 0; i < o.concurrent; ++i) inputs.push_back(RandomInputs(o));
  std::vector<std::vector<double>> times(size_t(o.concurrent));
  auto worker = [&](int i) {
    RunOnce(session, memory, inputs[size_t(i)], o.shrink);  // warm-up: first-run allocations
    for (int r = 0; r < o.runs; ++r) {
      const bool last = i == 0 && r + 1 == o.runs;
      times[size_t(i)].push_back(
          RunOnce(session, memory, inputs[size_t(i)], o.shrink, last ? o.dump : std::string()));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < o.concurrent; ++i) threads.emplace_back(worker, i);
  for (std::thread& t : threads) t.join();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

  std::vector<double> all;
  for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
  const speed::TensorGeometry g = speed::PaddedGeometry(o.width, o.height);
  std::printf("bare run: %.3f s median of %zu runs (%dx%d padded to %dx%d, intra-op %d, %d at once, "
              "arena %s%s%s)",
              Median(all), all.size(), o.width, o.height, g.paddedWidth, g.paddedHeight, intra,
              o.concurrent, arena ? "on" : "off", o.shrink ? ", shrunk after every run" : "", o.spin ? ", spinning" : "");
  // Warm-ups included: every thread's first run overlaps the others' timed ones.
  if (o.concurrent > 1) {
    std::printf("; %.3f runs/s over all threads", double(o.concurrent * (o.runs + 1)) / wall.count());
  }
  std::printf("\n");
  api->ReleaseMemoryInfo(memory);
  api->ReleaseSession(session);
  api->ReleaseEnv(env);
  return 0;
}
