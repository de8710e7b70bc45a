// libFuzzer target: byte-mutated small video and image files (MP4, MKV, MOV, PNG, EXR) read
// through velmo's footage layer into the analysis, as `velmo analyze` reads them
// (footage_fuzz_entry.h: OpenFootage, the stand-in layer, the sampler and analysis cache,
// detection). Our code is built with -fsanitize=fuzzer,address,undefined; the FFmpeg libraries
// are the system's, not instrumented. A run that breaks the contract (ContractBreach) aborts.
//
// Build (a separate clang tree, as for detect_fuzz):
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
//         -DVELMO_BUILD_FUZZ=ON -DVELMO_BUILD_BENCH=OFF
//   cmake --build build-fuzz -j2 --target footage_fuzz
// Seeds (a few KB each, cut from a sample clip with the ffmpeg command line), then one
// fuzzing process; new inputs go to the first folder, crashes to crash-* files:
//   tests/fuzz/make_footage_seeds.sh build-fuzz/footage-seeds
//   mkdir -p build-fuzz/footage-corpus
//   build-fuzz/bin/footage_fuzz build-fuzz/footage-corpus build-fuzz/footage-seeds \
//       -max_len=16384 -timeout=20 -rss_limit_mb=3072 -jobs=1 -workers=1 -max_total_time=900
// Replay one input: build-fuzz/bin/footage_fuzz crash-FILE. An input that found a fault goes to
// tests/data/fuzz/footage/ (with a name that says what it is), where footage_fuzz_inputs_test
// reads it in every test run.
#include <cstdio>
#include <cstdlib>

#include "common/parallel.h"
#include "footage/footage_fixture.h"
#include "footage_fuzz_entry.h"

namespace {

velmo::testing::ScratchDir* scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Analysis and detection on one worker: the fuzzer has one core.
  speed::SetWorkerCountForTesting(1);
  static velmo::testing::ScratchDir dir;
  if (dir.path().empty()) {
    std::fprintf(stderr, "footage_fuzz: no scratch folder\n");
    std::abort();
  }
  scratch = &dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const velmo::fuzzing::FootageRun run = velmo::fuzzing::ReadFootageInput(data, size, scratch->path());
  if (const std::string breach = velmo::fuzzing::ContractBreach(run); !breach.empty()) {
    std::fprintf(stderr, "footage contract broken: %s\n", breach.c_str());
    std::abort();
  }
  return 0;
}
