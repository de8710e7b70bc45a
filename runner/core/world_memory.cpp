#include "core/world_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#define VELMO_WORLDS_IN_OWN_PAGES 1
#endif

namespace velmo {
namespace {

#if defined(VELMO_WORLDS_IN_OWN_PAGES)
// Worlds of a megabyte or more live in pages of their own, given back to the system when the
// world goes. In the heap, worlds of several sizes made and dropped at every output frame
// leave holes between the encoder's and decoder's blocks that the heap keeps, a tenth of the
// peak at 1080p. Fresh pages are zero.
constexpr size_t kOwnPagesBytes = size_t(1) << 20;

uint8_t* NewBlock(size_t bytes, bool zeroed) {
  if (bytes < kOwnPagesBytes) return zeroed ? new uint8_t[bytes]() : new uint8_t[bytes];
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<uint8_t*>(pages);
}

void FreeBlock(uint8_t* block, size_t bytes) {
  if (bytes < kOwnPagesBytes) {
    delete[] block;
  } else {
    munmap(block, bytes);
  }
}
#else
uint8_t* NewBlock(size_t bytes, bool zeroed) { return zeroed ? new uint8_t[bytes]() : new uint8_t[bytes]; }
void FreeBlock(uint8_t* block, size_t) { delete[] block; }
#endif

}  // namespace

WorldMemory::~WorldMemory() {
  for (const Kept& k : kept_) FreeBlock(k.block, k.bytes);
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
    block = NewBlock(bytes, zeroed);
  } else if (zeroed) {
    std::memset(block, 0, bytes);
  }
  return Block(block, Return{this, bytes});
}

void WorldMemory::Give(uint8_t* block, size_t bytes) {
  if (!block) return;
  std::vector<Kept> freed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes <= maxBytes_ && maxBlocks_ > 0) {
      kept_.push_back({bytes, block});
      keptBytes_ += bytes;
      block = nullptr;
      while (kept_.size() > maxBlocks_ || keptBytes_ > maxBytes_) {
        freed.push_back(kept_.front());
        keptBytes_ -= kept_.front().bytes;
        kept_.erase(kept_.begin());
      }
    }
  }
  // Freed outside the lock: giving large blocks back to the system takes a while.
  if (block) FreeBlock(block, bytes);
  for (const Kept& k : freed) FreeBlock(k.block, k.bytes);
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
