// Spreads an index loop over worker threads started for the call and joined before it
// returns, so to its caller a call behaves like an ordinary loop.
#pragma once

#include <cstdint>
#include <functional>

namespace speed {

// Number of workers for a reported hardware thread count: 0 or 1 give 1, 16 or more give 16.
int32_t WorkerCountFor(unsigned hardwareThreads);

// Workers for this machine; tests may force a count (0 restores the machine's).
int32_t WorkerCount();
void SetWorkerCountForTesting(int32_t workers);

// Runs body(i) once for every first <= i < end; worker w takes first + w, first + w + T, ...
// The calling thread only waits.
void RunParallel(int32_t first, int32_t end, const std::function<void(int32_t)>& body);

// As RunParallel on `workers` workers instead of the machine's; 1 or fewer run the loop on
// the calling thread. For work that already runs beside other threads filling the cores.
void RunParallelOn(int32_t workers, int32_t first, int32_t end, const std::function<void(int32_t)>& body);

// Runs body(j) once for every 0 <= j < count in contiguous chunks [w*count/T, (w+1)*count/T);
// the calling thread takes chunk 0.
void RunParallelChunks(int32_t count, const std::function<void(int32_t)>& body);

}  // namespace speed
