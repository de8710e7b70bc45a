/*
 * Keeps worlds in a list ordered by last use: Find() moves a hit to the front, Insert() adds there
 * and drops from the back. bytes_ has to equal the sum over entries_, so each change to the list
 * adjusts it under the same lock.
 */
#include "core/world_cache.h"

namespace velmo {

std::shared_ptr<HostWorld> WorldCache::Find(const Footage* footage, int64_t frame, AEGP_WorldType type,
                                            int32_t dx, int32_t dy) {
  const Key key{footage, frame, type, dx, dy};
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->key == key)) continue;
    // splice relinks the node without copying the entry.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().world;
  }
  capacity_.Missed(key);
  return nullptr;
}

void WorldCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  bytes_ = 0;
}

void WorldCache::Insert(std::shared_ptr<Footage> footage, int64_t frame, AEGP_WorldType type,
                        int32_t dx, int32_t dy, std::shared_ptr<HostWorld> world) {
  const Key key{footage.get(), frame, type, dx, dy};
  const size_t bytes = size_t(world->rowBytes()) * size_t(world->height());
  std::lock_guard<std::mutex> lock(mutex_);
  // An entry with the same key goes first, so its bytes are not counted twice.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      bytes_ -= it->bytes;
      entries_.erase(it);
      break;
    }
  }
  entries_.push_front({std::move(footage), key, bytes, std::move(world)});
  bytes_ += bytes;
  // With a budget of 100, adding 70 to a kept 60 gives 130 and drops the 60; a lone world of 150
  // stays.
  while (entries_.size() > 1 && (bytes_ > budget_ || entries_.size() > capacity_.value())) {
    capacity_.Dropped(entries_.back().key);
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

}  // namespace velmo
