// Pixel memory of the host's worlds, kept for the next world of the same size. A render makes
// and drops worlds of a few sizes at a steady rate (an output frame, the drawings it shows),
// and memory the process has not used yet costs a page fault for every page of a world the
// first time it is written: reusing a block that was just given back costs nothing.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmo {

class WorldMemory {
 public:
  // Blocks kept while nobody uses them: at most `maxBlocks`, together at most `maxBytes`
  // (a block larger than that is never kept).
  WorldMemory(size_t maxBlocks, size_t maxBytes) : maxBlocks_(maxBlocks), maxBytes_(maxBytes) {}
  ~WorldMemory();
  WorldMemory(const WorldMemory&) = delete;
  WorldMemory& operator=(const WorldMemory&) = delete;

  // The memory of the process's worlds.
  static WorldMemory& Shared();

  struct Return {
    WorldMemory* memory;
    size_t bytes;
    void operator()(uint8_t* block) const { memory->Give(block, bytes); }
  };
  using Block = std::unique_ptr<uint8_t[], Return>;

  // `bytes` bytes, zero-filled or left as they are (a kept block holds an earlier world's
  // pixels); throws std::bad_alloc when they cannot be had.
  Block Take(size_t bytes, bool zeroed);

  // Blocks kept now, and their bytes (for tests).
  size_t KeptBlocks();
  size_t KeptBytes();

 private:
  struct Kept {
    size_t bytes;
    uint8_t* block;
  };
  void Give(uint8_t* block, size_t bytes);

  const size_t maxBlocks_;
  const size_t maxBytes_;
  std::mutex mutex_;
  std::vector<Kept> kept_;  // least recently given first
  size_t keptBytes_ = 0;
};

}  // namespace velmo
