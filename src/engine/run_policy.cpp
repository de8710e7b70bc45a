#include "engine/run_policy.h"

#include <algorithm>

namespace speed {

RunPolicy ChooseRunPolicy(uint32_t cores) {
  // The runtime caps its own pools far above any machine the effect runs on.
  constexpr uint32_t kMaxThreads = 256;
  return RunPolicy{int32_t(std::clamp<uint32_t>(cores, 1, kMaxThreads)), false};
}

}  // namespace speed
