#include "frame_cache.h"

namespace velmo {

std::shared_ptr<const DecodedFrame> FrameCache::Find(int32_t index) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != index) continue;
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().second;
  }
  return nullptr;
}

void FrameCache::Insert(int32_t index, std::shared_ptr<DecodedFrame> frame) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == index) {
      entries_.erase(it);
      break;
    }
  }
  entries_.emplace_front(index, std::move(frame));
  while (int32_t(entries_.size()) > capacity_) {
    std::shared_ptr<DecodedFrame> old = std::move(entries_.back().second);
    entries_.pop_back();
    // Only this cache held it, and callers obtain frames only through the cache under the
    // footage's lock, so no one can see the storage being reused.
    if (old.use_count() == 1) spare_ = std::move(old);
  }
}

std::shared_ptr<DecodedFrame> FrameCache::TakeSpare() {
  if (spare_) return std::move(spare_);
  return std::make_shared<DecodedFrame>();
}

}  // namespace velmo
