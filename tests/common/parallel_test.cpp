/*
 * Checks that the parallel loops run each index once and on the expected thread. The tests force a
 * worker count through ForcedWorkers, run RunParallel or RunParallelChunks, and compare what the
 * body recorded. DealtIndices turns such a record into sorted groups, one per thread, so that
 * scheduling cannot change the result. The forced count is shared state, so it must be set before
 * the loop starts and stay set until it returns. The last test lowers a limit of its own process
 * and therefore runs in a child.
 */
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace speed;

namespace {

// Restores the machine's worker count when a test ends.
struct ForcedWorkers {
  explicit ForcedWorkers(int32_t n) { SetWorkerCountForTesting(n); }
  // Zero lifts the forced count and does not bring back an earlier one, so once an inner object
  // ends, an outer one no longer has any effect.
  ~ForcedWorkers() { SetWorkerCountForTesting(0); }
};

// The result stays within 1 to 16. A reported 0, which the standard library uses for an unknown
// count, still gives one worker.
TEST(WorkerCount, ClampsTheReportedThreadCount) {
  const std::pair<unsigned, int32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {15, 15}, {16, 16}, {32, 16}};
  for (auto [reported, expected] : cases) EXPECT_EQ(WorkerCountFor(reported), expected) << reported;
}

// Which thread ran each index, numbered in order of first appearance per worker.
std::vector<std::vector<int32_t>> DealtIndices(int32_t workers, bool chunks, int32_t first,
                                               int32_t end) {
  ForcedWorkers forced(workers);
  // The body runs on several threads at once and they all append to one vector.
  std::mutex m;
  std::vector<std::pair<std::thread::id, int32_t>> log;
  auto body = [&](int32_t i) {
    std::lock_guard<std::mutex> lock(m);
    log.emplace_back(std::this_thread::get_id(), i);
  };
  if (chunks) {
    RunParallelChunks(end, body);
  } else {
    RunParallel(first, end, body);
  }
  std::vector<std::thread::id> ids;
  std::vector<std::vector<int32_t>> byThread;
  for (auto [id, i] : log) {
    size_t k = 0;
    while (k < ids.size() && ids[k] != id) ++k;
    if (k == ids.size()) {
      ids.push_back(id);
      byThread.emplace_back();
    }
    byThread[k].push_back(i);
  }
  // The log's order depends on scheduling. Sorting within each thread and then between threads
  // makes the result repeatable, but no longer tells which group was the caller's. A worker
  // without an index has no group at all.
  for (auto& v : byThread) std::sort(v.begin(), v.end());
  std::sort(byThread.begin(), byThread.end());
  return byThread;
}

TEST(RunParallel, DealsIndicesInterleaved) {
  using V = std::vector<std::vector<int32_t>>;
  // Worker k starts at first + k and steps by the worker count: 1, 5, 9 for the first of four.
  EXPECT_EQ(DealtIndices(4, false, 1, 10), (V{{1, 5, 9}, {2, 6}, {3, 7}, {4, 8}}));
  EXPECT_EQ(DealtIndices(1, false, 1, 4), (V{{1, 2, 3}}));
  EXPECT_EQ(DealtIndices(3, false, 5, 5), V{});
}

TEST(RunParallelChunks, CutsContiguousChunksAndTheCallerTakesTheFirst) {
  using V = std::vector<std::vector<int32_t>>;
  // The cuts match 10 * k / 4 rounded down: 0, 2, 5, 7, 10, which gives chunks of 2, 3, 2 and 3
  // rows.
  EXPECT_EQ(DealtIndices(4, true, 0, 10), (V{{0, 1}, {2, 3, 4}, {5, 6}, {7, 8, 9}}));
  // Three rows over eight workers: only workers 2, 5 and 7 get a row.
  EXPECT_EQ(DealtIndices(8, true, 0, 3), (V{{0}, {1}, {2}}));
}

TEST(RunParallelChunks, CallerRunsChunkZero) {
  ForcedWorkers forced(4);
  const auto caller = std::this_thread::get_id();
  // Each index writes a slot of its own, so no lock is needed.
  std::vector<std::thread::id> ran(10);
  RunParallelChunks(10, [&](int32_t j) { ran[size_t(j)] = std::this_thread::get_id(); });
  EXPECT_EQ(ran[0], caller);
  EXPECT_EQ(ran[1], caller);
  for (int j = 2; j < 10; ++j) EXPECT_NE(ran[size_t(j)], caller) << j;

  // With eight workers for three rows the caller's chunk ends at 3 * 1 / 8 = 0 and is empty, so no
  // row may run on the calling thread.
  ForcedWorkers eight(8);
  std::vector<std::thread::id> three(3);
  RunParallelChunks(3, [&](int32_t j) { three[size_t(j)] = std::this_thread::get_id(); });
  for (auto id : three) EXPECT_NE(id, caller);
}

TEST(RunParallel, EveryIndexExactlyOnceForManyWorkerCounts) {
  for (int32_t workers : {1, 2, 3, 7, 16}) {
    ForcedWorkers forced(workers);
    for (int32_t n : {0, 1, 2, 17, 1000}) {
      // Atomic counters, so that an index dealt to two threads would show as 2. The extra slot
      // keeps the vector from being empty when n is 0.
      std::vector<std::atomic<int>> hits(size_t(n) + 1);
      RunParallel(1, n, [&](int32_t i) { hits[size_t(i)]++; });
      // Index 0 lies before the range and must stay untouched. With n = 0 the end is below the
      // start, and nothing may run.
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(hits[size_t(i)].load(), i >= 1 ? 1 : 0);
      std::vector<std::atomic<int>> chunkHits(size_t(n) + 1);
      RunParallelChunks(n, [&](int32_t j) { chunkHits[size_t(j)]++; });
      for (int32_t j = 0; j < n; ++j) EXPECT_EQ(chunkHits[size_t(j)].load(), 1);
    }
  }
}

// Under an address-space limit that leaves no room for a thread's stack, the work is done on
// the calling thread instead of being lost or ending the process.
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
TEST(RunParallel, EveryIndexIsDoneWhenNoThreadCanStart) {
  auto underTheLimit = [] {
    ForcedWorkers forced(4);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    // The current size plus 2 MiB: enough for the small vectors below, too little for a usual
    // thread stack.
    const uint64_t limit = pages * uint64_t(sysconf(_SC_PAGESIZE)) + (uint64_t(2) << 20);
    const rlimit r{rlim_t(limit), rlim_t(limit)};
    // Exit code 2 keeps a limit that could not be set apart from lost or repeated work, which ends
    // with 1.
    if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(2);
    std::vector<int> hits(100, 0), chunkHits(100, 0);
    RunParallel(0, 100, [&](int32_t i) { ++hits[size_t(i)]; });
    RunParallelChunks(100, [&](int32_t j) { ++chunkHits[size_t(j)]; });
    auto once = [](int h) { return h == 1; };
    std::_Exit(std::all_of(hits.begin(), hits.end(), once) && std::all_of(chunkHits.begin(), chunkHits.end(), once) ? 0 : 1);
  };
  // The hard limit is lowered too and an ordinary process cannot raise it again, so this has to
  // happen in the child that EXPECT_EXIT starts.
  EXPECT_EXIT(underTheLimit(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
