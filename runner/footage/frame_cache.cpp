#include "frame_cache.h"

namespace velmo {

std::shared_ptr<const DecodedFrame> FrameCache::Find(int32_t index) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->index != index) continue;
    entries_.splice(entries_.begin(), entries_, it);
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

void FrameCache::Insert(int32_t index, std::shared_ptr<DecodedFrame> frame) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->index == index) {
      bytes_ -= it->bytes;
      entries_.erase(it);
      break;
    }
  }
  const size_t bytes = frame->Bytes();
  entries_.push_front({index, bytes, std::move(frame)});
  bytes_ += bytes;
  while (entries_.size() > 1 && (entries_.size() > capacity_.value() || bytes_ > budget_)) {
    capacity_.Dropped(entries_.back().index);
    std::shared_ptr<DecodedFrame> old = std::move(entries_.back().frame);
    bytes_ -= entries_.back().bytes;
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
