// A small least-recently-used store of decoded frames, which also hands back the storage of
// evicted frames nobody holds any more, so that steady decoding allocates nothing.
// Not thread-safe: the footage guards it with its own lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "core/footage.h"

namespace velmo {

class FrameCache {
 public:
  // `capacity`: frames kept (at least 1); `budget`: bytes the frames may hold together (the
  // most recent frame is kept whatever its size).
  FrameCache(int32_t capacity, size_t budget)
      : capacity_(capacity < 1 ? 1 : capacity), budget_(budget) {}

  // The frame `index` when cached (it becomes the most recent), else null.
  std::shared_ptr<const DecodedFrame> Find(int32_t index);
  bool Contains(int32_t index) const;
  // Stores a frame decoded for `index`, evicting the least recently used beyond capacity or
  // budget.
  void Insert(int32_t index, std::shared_ptr<DecodedFrame> frame);
  // A frame to decode into: the storage of an evicted frame that no caller holds, or a new one.
  std::shared_ptr<DecodedFrame> TakeSpare();

 private:
  struct Entry {
    int32_t index;
    size_t bytes;
    std::shared_ptr<DecodedFrame> frame;
  };
  int32_t capacity_;
  size_t budget_;
  size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recent first
  std::shared_ptr<DecodedFrame> spare_;
};

}  // namespace velmo
