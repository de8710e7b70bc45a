#include "core/world_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmo {

WorldMemory::~WorldMemory() {
  for (const Kept& k : kept_) delete[] k.block;
}

WorldMemory& WorldMemory::Shared() {
  // Two blocks: the output frame just written and a drawing just dropped are what the next
  // frame asks for. Worlds of 4K float (133 MB) are larger than the whole budget and never kept.
  // Never destroyed: worlds held by other static objects may be given back during exit.
  static WorldMemory* memory = new WorldMemory(2, size_t(48) << 20);
  return *memory;
}

WorldMemory::Block WorldMemory::Take(size_t bytes, bool zeroed) {
  uint8_t* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The most recently given block of the size: the likeliest to be in the processor's caches.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->bytes != bytes) continue;
      block = it->block;
      keptBytes_ -= bytes;
      kept_.erase(std::next(it).base());
      break;
    }
  }
  if (!block) {
    block = zeroed ? new uint8_t[bytes]() : new uint8_t[bytes];
  } else if (zeroed) {
    std::memset(block, 0, bytes);
  }
  return Block(block, Return{this, bytes});
}

void WorldMemory::Give(uint8_t* block, size_t bytes) {
  if (!block) return;
  std::vector<uint8_t*> freed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes <= maxBytes_ && maxBlocks_ > 0) {
      kept_.push_back({bytes, block});
      keptBytes_ += bytes;
      block = nullptr;
      while (kept_.size() > maxBlocks_ || keptBytes_ > maxBytes_) {
        freed.push_back(kept_.front().block);
        keptBytes_ -= kept_.front().bytes;
        kept_.erase(kept_.begin());
      }
    }
  }
  // Freed outside the lock: giving large blocks back to the system takes a while.
  delete[] block;
  for (uint8_t* b : freed) delete[] b;
}

size_t WorldMemory::KeptBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

size_t WorldMemory::KeptBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return keptBytes_;
}

}  // namespace velmo
