// A small least-recently-used store of decoded frames, which also hands back the storage of
// evicted frames nobody holds any more, so that steady decoding allocates nothing.
// Not thread-safe: the footage guards it with its own lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>

#include "core/footage.h"
#include "core/growing_capacity.h"

namespace velmo {

class FrameCache {
 public:
  // `capacity`: frames kept at most (at least 1); the cache starts with room for
  // `kInitialFrames` and grows when requests come back to frames it dropped. `budget`: bytes
  // the frames may hold together (the most recent frame is kept whatever its size).
  FrameCache(int32_t capacity, size_t budget)
      : capacity_(size_t(std::min(capacity, kInitialFrames)), size_t(std::max(capacity, 1))), budget_(budget) {}

  static constexpr int32_t kInitialFrames = 2;

  // The frames the cache keeps now.
  int32_t capacity() const { return int32_t(capacity_.value()); }

  // The frame `index` when cached (it becomes the most recent), else null.
  std::shared_ptr<const DecodedFrame> Find(int32_t index);
  bool Contains(int32_t index) const;
  // Stores a frame decoded for `index`, evicting the least recently used beyond capacity or
  // budget. A frame decoded `ahead` of the requests for it is evicted only after every frame
  // that a request has used, until a request finds it.
  void Insert(int32_t index, std::shared_ptr<DecodedFrame> frame, bool ahead = false);
  // Requests skip frames and are expected to come back to them: keep as many as allowed.
  void ExpectReturns() { capacity_.GrowToMaximum(); }
  // Keeps at least `frames` frames (within the maximum), for frames decoded ahead of requests.
  void KeepAtLeast(int32_t frames) { capacity_.AtLeast(size_t(std::max(frames, 1))); }
  // The most frames the cache may ever keep.
  int32_t MaximumCapacity() const { return int32_t(capacity_.maximum()); }
  // A frame to decode into: the storage of an evicted frame that no caller holds, or a new one.
  std::shared_ptr<DecodedFrame> TakeSpare();

 private:
  struct Entry {
    int32_t index;
    size_t bytes;
    std::shared_ptr<DecodedFrame> frame;
    bool ahead;  // decoded ahead and not yet requested
  };
  // Drops the oldest entry, preferring one that a request has used.
  void EvictOne();
  GrowingCapacity<int32_t> capacity_;
  size_t budget_;
  size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recent first
  std::shared_ptr<DecodedFrame> spare_;
};

}  // namespace velmo
