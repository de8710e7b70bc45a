// libFuzzer target: byte-mutated network files given to the check that `velmo about`, the first
// line of `velmo render` and the engine's start share (engine/network_interface.h), which must
// keep the contract of network_fuzz_entry.h. Built with -fsanitize=fuzzer,address,undefined, so
// a read outside the bytes stops the run too.
//
// Build (a separate clang tree, as for detect_fuzz), seed with the engine's test models, run:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
//         -DVELMO_BUILD_FUZZ=ON -DVELMO_BUILD_BENCH=OFF
//   cmake --build build-fuzz -j2 --target network_fuzz velmo_test_models
//   mkdir -p build-fuzz/network-corpus
//   build-fuzz/bin/network_fuzz build-fuzz/network-corpus build-fuzz/models -max_len=4096 \
//       -max_total_time=300
// An input that found a fault goes to tests/data/fuzz/network/ (NAME.fuzz), where
// network_fuzz_inputs_test reads it in every test run.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "network_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const speed::NetworkFileCheck check =
      speed::CheckNetworkBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string breach = velmo::fuzzing::NetworkContractBreach(check);
  if (!breach.empty()) {
    std::fprintf(stderr, "network file contract broken: %s (problem: %s)\n", breach.c_str(), check.problem.c_str());
    std::abort();
  }
  return 0;
}
