// A small least-recently-used store of decoded frames, which also hands back the storage of
// evicted frames nobody holds any more, so that steady decoding allocates nothing.
// Not thread-safe: the footage guards it with its own lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <utility>

#include "core/footage.h"

namespace velmo {

class FrameCache {
 public:
  // `capacity`: frames kept (at least 1).
  explicit FrameCache(int32_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The frame `index` when cached (it becomes the most recent), else null.
  std::shared_ptr<const DecodedFrame> Find(int32_t index);
  // Stores a frame decoded for `index`, evicting the least recently used beyond capacity.
  void Insert(int32_t index, std::shared_ptr<DecodedFrame> frame);
  // A frame to decode into: the storage of an evicted frame that no caller holds, or a new one.
  std::shared_ptr<DecodedFrame> TakeSpare();

 private:
  int32_t capacity_;
  std::list<std::pair<int32_t, std::shared_ptr<DecodedFrame>>> entries_;  // most recent first
  std::shared_ptr<DecodedFrame> spare_;
};

}  // namespace velmo
