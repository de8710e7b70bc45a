/*
 * Answers world requests from two records under one mutex: a recency-ordered list that owns its
 * worlds, and a list of weak references that finds worlds other holders still keep alive. A lookup
 * tries the first, then the second. On a miss, FindOrMake notes the key as being made, runs the
 * maker with the mutex released, stores the result and wakes the waiting threads, which look
 * again. Insertion then drops the oldest worlds until the byte budget and the growing count limit
 * are met.
 */
#include "core/world_cache.h"

#include <algorithm>

namespace velmo {

std::shared_ptr<HostWorld> WorldCache::FindLocked(const Key& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->key == key)) continue;
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().world;
  }
  std::shared_ptr<HostWorld> held;
  // Worlds nobody holds any more go, and with them their footage.
  std::erase_if(handed_, [&](const Handed& h) {
    // Locking before the expiry test matters: the strong reference taken here keeps the matching
    // record from expiring and being erased.
    if (h.key == key && !held) held = h.world.lock();
    return h.world.expired();
  });
  return held;
}

std::shared_ptr<HostWorld> WorldCache::Find(const Footage* footage, int64_t frame, AEGP_WorldType type,
                                            int32_t dx, int32_t dy) {
  const Key key{footage, frame, type, dx, dy};
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<HostWorld> world = FindLocked(key);
  if (!world) capacity_.Missed(key);
  return world;
}

std::shared_ptr<HostWorld> WorldCache::FindOrMake(const std::shared_ptr<Footage>& footage, int64_t frame,
                                                  AEGP_WorldType type, int32_t dx, int32_t dy, const Maker& make,
                                                  std::string& error) {
  const Key key{footage.get(), frame, type, dx, dy};
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Looked up again after each wake, since the notification is shared by all keys and may be
      // for another world.
      if (std::shared_ptr<HostWorld> world = FindLocked(key)) return world;
      if (std::find(making_.begin(), making_.end(), key) == making_.end()) break;
      made_.wait(lock);
    }
    capacity_.Missed(key);
    making_.push_back(key);
  }
  // However the making ends, threads waiting for it go on (and make it themselves if it failed).
  struct Done {
    WorldCache& cache;
    const Key& key;
    ~Done() {
      std::lock_guard<std::mutex> lock(cache.mutex_);
      std::erase(cache.making_, key);
      cache.made_.notify_all();
    }
  };
  std::shared_ptr<HostWorld> world;
  {
    // Destroyed after the world is inserted and the inner lock is released: its destructor takes
    // the mutex itself, and a waiter must find the world before the key leaves making_.
    const Done done{*this, key};
    world = make(error);
    if (world) {
      std::lock_guard<std::mutex> lock(mutex_);
      InsertLocked(footage, key, world);
    }
  }
  return world;
}

void WorldCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  handed_.clear();
  bytes_ = 0;
}

void WorldCache::NoteHanded(const std::shared_ptr<Footage>& footage, const Key& key,
                            const std::shared_ptr<HostWorld>& world) {
  std::erase_if(handed_, [&](const Handed& h) { return h.key == key || h.world.expired(); });
  handed_.push_back({footage, key, world});
}

void WorldCache::InsertLocked(std::shared_ptr<Footage> footage, const Key& key, std::shared_ptr<HostWorld> world) {
  const size_t bytes = size_t(world->rowBytes()) * size_t(world->height());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      // Without this, replacing a world would count its key's bytes twice.
      bytes_ -= it->bytes;
      entries_.erase(it);
      break;
    }
  }
  NoteHanded(footage, key, world);
  entries_.push_front({std::move(footage), key, bytes, std::move(world)});
  bytes_ += bytes;
  // With a budget of 100 and two worlds of 40, a third of 40 makes 120, so the oldest goes and 80
  // remain. A lone world of 150 stays.
  while (entries_.size() > 1 && (bytes_ > budget_ || entries_.size() > capacity_.value())) {
    capacity_.Dropped(entries_.back().key);
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

void WorldCache::Insert(std::shared_ptr<Footage> footage, int64_t frame, AEGP_WorldType type,
                        int32_t dx, int32_t dy, std::shared_ptr<HostWorld> world) {
  const Key key{footage.get(), frame, type, dx, dy};
  std::lock_guard<std::mutex> lock(mutex_);
  InsertLocked(std::move(footage), key, std::move(world));
}

}  // namespace velmo
