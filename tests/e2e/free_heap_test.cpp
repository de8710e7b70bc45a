// Holes left in the heap between live blocks are given back once more than the kept amount
// is free, and kept while less is.
#include "core/free_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace velmo {
namespace {

size_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return read == 2 ? size_t(resident) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(FreeHeap, HolesBetweenLiveBlocksAreGivenBackBeyondTheKeptAmount) {
  // As velmo runs: large blocks in the one heap.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  constexpr size_t kBlock = size_t(8) << 20;
  constexpr int kBlocks = 32;
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::memset(blocks.back().get(), 1, kBlock);
  }
  // Every other block freed: 128 MB of holes, each held in place by a live neighbour.
  for (int i = 0; i < kBlocks; i += 2) blocks[size_t(i)].reset();
  const size_t holes = kBlock * kBlocks / 2;

  const size_t before = ResidentBytes();
  ReleaseFreeHeapBeyond(2 * holes);
  const size_t kept = ResidentBytes();
  EXPECT_GT(kept + holes / 4, before) << "less free than the kept amount: nothing given back";

  ReleaseFreeHeapBeyond(holes / 4);
  const size_t after = ResidentBytes();
  EXPECT_LT(after + holes / 2, kept) << "the holes stayed resident";
  for (int i = 1; i < kBlocks; i += 2) EXPECT_EQ(blocks[size_t(i)][kBlock - 1], 1);
}

}  // namespace
}  // namespace velmo
