/*
 * Holds flow pairs in a list ordered by last use behind one mutex, and has a missing pair made by
 * one thread while others asking for the same key sleep. The Locked helpers expect lock_ to be
 * held already: std::mutex is not recursive, so they must not take it again.
 */
#include "render/flow_cache.h"

#include <cstdio>

namespace speed {

SharedFlowPair FlowCache::FindFlows(const std::string& key) {
  std::lock_guard<std::mutex> lock(lock_);
  return FindLocked(key);
}

SharedFlowPair FlowCache::FindLocked(const std::string& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().flows;
    }
  }
  return {};
}

void FlowCache::StoreFlows(const std::string& key, SharedFlowPair flows) {
  std::lock_guard<std::mutex> lock(lock_);
  StoreLocked(key, std::move(flows));
}

SharedFlowPair FlowCache::FindOrMake(const std::string& key, const std::function<SharedFlowPair()>& make) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      // Lookup and claim share one hold of the lock, so two threads cannot both claim a key. made_
      // serves every key, so a woken thread must look again.
      if (SharedFlowPair found = FindLocked(key)) return found;
      if (making_.insert(key).second) break;
      made_.wait(lock);
    }
  }
  // Whatever happens to the making, the claim on the key ends and the waiters look again.
  struct Claim {
    FlowCache& cache;
    const std::string& key;
    ~Claim() {
      {
        std::lock_guard<std::mutex> lock(cache.lock_);
        cache.making_.erase(key);
      }
      cache.made_.notify_all();
    }
  } claim{*this, key};
  // Runs without lock_, so other keys stay available. The claim ends after the store below, so
  // woken waiters find the pair; an empty result is not stored, and a waiter then makes its own.
  SharedFlowPair flows = make();
  if (flows) {
    std::lock_guard<std::mutex> lock(lock_);
    StoreLocked(key, flows);
  }
  return flows;
}

void FlowCache::StoreLocked(const std::string& key, SharedFlowPair flows) {
  entries_.push_front({key, std::move(flows)});
  uint64_t bytes = 0;
  for (const Entry& e : entries_) bytes += e.flows ? e.flows->Bytes() : 0;
  // With a budget of 100 and sizes 60 (new), 50 and 30, the total of 140 falls to 110, then to 60.
  // A lone pair above the budget stays.
  while (entries_.size() > 1 && bytes > budget_) {
    bytes -= entries_.back().flows ? entries_.back().flows->Bytes() : 0;
    entries_.pop_back();
  }
}

size_t FlowCache::Count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.size();
}

void FlowCache::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  entries_.clear();
}

std::string FlowKey(int32_t itemId, uint64_t generation, int32_t drawingA, int32_t drawingB,
                    int32_t width, int32_t height, int32_t worldType, float gamma,
                    int32_t cameraFrame) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "%ld#%llu/%ld/%ld/%dx%d/%d/%.2f/%ld", long(itemId),
                static_cast<unsigned long long>(generation), long(drawingA), long(drawingB),
                int(width), int(height), int(worldType), double(gamma), long(cameraFrame));
  return buffer;
}

}  // namespace speed
