// Flow pairs kept across render calls, most recently used first, within a byte budget: a pair
// of drawings is estimated once and serves every phase it is asked at (motion-blur samples,
// slowed footage, frames rendered again).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>

#include "flow/flow_inbetween.h"

namespace speed {

class FlowCache {
 public:
  // A 1080p pair holds a few megabytes: the budget keeps dozens, and a 4K render stays small.
  static constexpr uint64_t kDefaultBudget = uint64_t(128) << 20;

  explicit FlowCache(uint64_t budgetBytes = kDefaultBudget) : budget_(budgetBytes) {}

  // The pair stored under the key, moved to the front; empty when there is none.
  SharedFlowPair FindFlows(const std::string& key);

  // Stores the pair at the front, then evicts the least recently used pairs while more than
  // one remains and the pairs exceed the budget.
  void StoreFlows(const std::string& key, SharedFlowPair flows);

  // The pair stored under the key, or else the one `make` returns, stored. A pair is made by one
  // thread at a time: another thread that wants the same pair waits and finds it made, while
  // pairs of other keys (the same drawings moved into another frame's camera) are made at once.
  // When `make` throws, nothing is stored and a waiting thread makes the pair itself.
  SharedFlowPair FindOrMake(const std::string& key, const std::function<SharedFlowPair()>& make);

  size_t Count() const;
  void Clear();

  // How many flow estimations and syntheses run at this moment, on all render threads: each
  // spreads over its share of the machine's workers, so that threads that already fill the
  // cores do not start as many again (the results do not depend on it).
  std::atomic<int32_t> busy{0};

 private:
  struct Entry {
    std::string key;
    SharedFlowPair flows;
  };
  SharedFlowPair FindLocked(const std::string& key);
  void StoreLocked(const std::string& key, SharedFlowPair flows);

  mutable std::mutex lock_;
  std::condition_variable made_;
  std::set<std::string> making_;
  std::list<Entry> entries_;
  uint64_t budget_;
};

// The key of a pair's flows: as an in-between's key without the phase (source and sampling
// generation, drawings, frame size, depth, gamma, and the frame whose camera the drawings were
// moved into, -1 when they were not).
std::string FlowKey(int32_t itemId, uint64_t generation, int32_t drawingA, int32_t drawingB,
                    int32_t width, int32_t height, int32_t worldType, float gamma,
                    int32_t cameraFrame);

}  // namespace speed
