#include "frame_cache.h"

#include <atomic>

namespace velmo {

std::shared_ptr<const DecodedFrame> FrameCache::Find(int32_t index) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->index != index) continue;
    entries_.splice(entries_.begin(), entries_, it);
    entries_.front().ahead = false;
    return entries_.front().frame;
  }
  capacity_.Missed(index);
  return nullptr;
}

bool FrameCache::Contains(int32_t index) const {
  for (const Entry& e : entries_)
    if (e.index == index) return true;
  return false;
}

void FrameCache::Insert(int32_t index, std::shared_ptr<DecodedFrame> frame, bool ahead) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->index == index) {
      bytes_ -= it->bytes;
      entries_.erase(it);
      break;
    }
  }
  const size_t bytes = frame->Bytes();
  entries_.push_front({index, bytes, std::move(frame), ahead});
  bytes_ += bytes;
  while (entries_.size() > 1 && (entries_.size() > capacity_.value() || bytes_ > budget_)) EvictOne();
}

void FrameCache::EvictOne() {
  auto victim = std::prev(entries_.end());
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->ahead) {
      victim = std::prev(it.base());
      break;
    }
  }
  capacity_.Dropped(victim->index);
  std::shared_ptr<DecodedFrame> old = std::move(victim->frame);
  bytes_ -= victim->bytes;
  entries_.erase(victim);
  // Only this cache held it, and callers obtain frames only through the cache, under the
  // lock that guards it, so no one can see the storage being reused. use_count() reads the count
  // without ordering: the fence orders the reuse after the last holder's reads, which came
  // before its release of the frame.
  // The thread sanitizer does not model fences, so it would take the reuse for a race; under
  // it the storage is simply let go.
#if !defined(__SANITIZE_THREAD__)
  if (old.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    spare_ = std::move(old);
  }
#endif
}

std::shared_ptr<DecodedFrame> FrameCache::TakeSpare() {
  if (spare_) return std::move(spare_);
  return std::make_shared<DecodedFrame>();
}

}  // namespace velmo
