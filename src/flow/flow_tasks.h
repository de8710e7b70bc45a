// Independent tasks spread over the workers only when there is enough work: starting workers
// costs as much as a small image's whole pass. Tasks write disjoint outputs, so the result is
// the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/parallel.h"

namespace speed {

// Runs body(i) for 0 <= i < count; `work` is the number of pixels (or similar units) all the
// tasks together touch.
inline void RunTasks(int32_t count, size_t work, const std::function<void(int32_t)>& body) {
  constexpr size_t kParallelWork = 32768;
  if (work < kParallelWork) {
    for (int32_t i = 0; i < count; ++i) body(i);
    return;
  }
  RunParallel(0, count, body);
}

}  // namespace speed
