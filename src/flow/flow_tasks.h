// Independent tasks spread over the workers only when there is enough work: starting workers
// costs as much as a small image's whole pass. Tasks write disjoint outputs, so the result is
// the same either way, and for any number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/parallel.h"

namespace speed {

// The workers a flow pass on this thread spreads over: the machine's, unless a caller that
// already runs beside other busy threads (a render thread among the host's) sets fewer for
// the life of this object.
class FlowWorkerBudget {
 public:
  explicit FlowWorkerBudget(int32_t workers) : saved_(Slot()) { Slot() = workers; }
  ~FlowWorkerBudget() { Slot() = saved_; }
  FlowWorkerBudget(const FlowWorkerBudget&) = delete;
  FlowWorkerBudget& operator=(const FlowWorkerBudget&) = delete;

  static int32_t Current() { return Slot() > 0 ? Slot() : WorkerCount(); }

 private:
  static int32_t& Slot() {
    thread_local int32_t workers = 0;
    return workers;
  }
  int32_t saved_;
};

// Runs body(i) for 0 <= i < count over the flow's workers.
inline void RunFlowParallel(int32_t count, const std::function<void(int32_t)>& body) {
  RunParallelOn(FlowWorkerBudget::Current(), 0, count, body);
}

// Runs body(i) for 0 <= i < count; `work` is the number of pixels (or similar units) all the
// tasks together touch.
inline void RunTasks(int32_t count, size_t work, const std::function<void(int32_t)>& body) {
  constexpr size_t kParallelWork = 32768;
  if (work < kParallelWork) {
    for (int32_t i = 0; i < count; ++i) body(i);
    return;
  }
  RunFlowParallel(count, body);
}

}  // namespace speed
