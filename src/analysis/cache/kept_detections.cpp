/*
 * A request returns a finished result, waits for an entry another thread is filling, or inserts an
 * empty entry and detects itself. The mutex guards the list but is released while detecting; list
 * iterators survive other threads' insertions and splices, so the detecting thread can still reach
 * its entry. Success and exception alike wake the waiters.
 */
#include "analysis/cache/kept_detections.h"

#include <utility>

namespace speed {

KeptDetections::Iterator KeptDetections::Find(const DetectionSettings& settings) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->settings == settings) return it;
  }
  return entries_.end();
}

std::shared_ptr<const DrawingList> KeptDetections::For(const DetectionSettings& settings,
                                                       const Detect& detect, bool& detected) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Searched afresh after each wait: the entry may be finished or erased by a failure, and then
  // the waiter detects itself.
  for (Iterator it; (it = Find(settings)) != entries_.end();) {
    if (it->drawings) {
      entries_.splice(entries_.begin(), entries_, it);
      detected = false;
      return it->drawings;
    }
    finished_.wait(lock);
  }
  // Placed before the detection runs, so that equal requests wait for it instead of
  // repeating it.
  const Iterator mine = entries_.insert(entries_.begin(), Entry{settings, nullptr});
  lock.unlock();
  std::shared_ptr<const DrawingList> drawings;
  try {
    drawings = std::make_shared<const DrawingList>(detect());
  } catch (...) {
    lock.lock();
    entries_.erase(mine);
    finished_.notify_all();
    throw;
  }
  lock.lock();
  Keep(mine, drawings);
  finished_.notify_all();
  detected = true;
  return drawings;
}

void KeptDetections::Keep(Iterator entry, std::shared_ptr<const DrawingList> drawings) {
  entry->drawings = std::move(drawings);
  entries_.splice(entries_.begin(), entries_, entry);
  // Detections still running are never dropped: their threads hold them.
  size_t done = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Only finished entries count: with kKept at 6, the seventh from the front is erased.
    if (it->drawings && ++done > kKept) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t KeptDetections::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace speed
