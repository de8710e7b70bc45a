#include "common/parallel.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace speed {

namespace {

std::atomic<int32_t> forcedWorkers{0};

// Joins every started thread on every path, so bodies may reference the caller's stack.
class ThreadGroup {
 public:
  ~ThreadGroup() { JoinAll(); }
  // Runs f on a thread of its own or, when the system gives no thread (under a memory or
  // thread limit), on the calling thread: the work is done either way.
  template <class F>
  void Start(const F& f) {
    try {
      threads_.emplace_back(f);
    } catch (const std::system_error&) {
      f();
    }
  }
  void JoinAll() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// Worker w of `workers` threads takes first + w, first + w + workers, ...
void DealToWorkers(int32_t workers, int32_t first, int32_t end, const std::function<void(int32_t)>& body) {
  ThreadGroup group;
  for (int32_t w = 0; w < workers; ++w) {
    group.Start([&body, first, w, end, workers] {
      for (int64_t i = int64_t(first) + w; i < end; i += workers) body(static_cast<int32_t>(i));
    });
  }
  group.JoinAll();
}

}  // namespace

int32_t WorkerCountFor(unsigned hardwareThreads) {
  if (hardwareThreads <= 1) return 1;
  if (hardwareThreads >= 16) return 16;
  return static_cast<int32_t>(hardwareThreads);
}

int32_t WorkerCount() {
  const int32_t forced = forcedWorkers.load();
  if (forced > 0) return forced;
  // VELMO_WORKERS=N stands for a machine of N hardware threads: the many-worker paths can
  // then be exercised (under a thread checker) on a small machine. Results do not depend on it.
  static const unsigned fromEnvironment = [] {
    const char* text = std::getenv("VELMO_WORKERS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 && n <= 1024 ? unsigned(n) : 0u;
  }();
  return WorkerCountFor(fromEnvironment ? fromEnvironment : std::thread::hardware_concurrency());
}

void SetWorkerCountForTesting(int32_t workers) { forcedWorkers.store(workers); }

void RunParallel(int32_t first, int32_t end, const std::function<void(int32_t)>& body) {
  DealToWorkers(WorkerCount(), first, end, body);
}

void RunParallelOn(int32_t workers, int32_t first, int32_t end, const std::function<void(int32_t)>& body) {
  if (workers > 1) {
    DealToWorkers(workers, first, end, body);
    return;
  }
  for (int32_t i = first; i < end; ++i) body(i);
}

void RunParallelChunks(int32_t count, const std::function<void(int32_t)>& body) {
  const int32_t workers = WorkerCount();
  // Chunk bounds in 64 bits so that large counts times the worker count cannot overflow.
  auto bound = [count, workers](int32_t w) {
    return static_cast<int32_t>(int64_t(w) * count / workers);
  };
  ThreadGroup group;
  for (int32_t w = 1; w < workers; ++w) {
    group.Start([&body, &bound, w] {
      for (int32_t j = bound(w); j < bound(w + 1); ++j) body(j);
    });
  }
  for (int32_t j = 0; j < bound(1); ++j) body(j);
  group.JoinAll();
}

}  // namespace speed
