// Pixel memory of worlds comes back for the next world of the same size, within its limits.
#include "core/world_memory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmo {
namespace {

bool AllZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t v) { return v == 0; }); }

TEST(WorldMemory, AGivenBlockServesTheNextOfItsSizeZeroedWhenAsked) {
  WorldMemory memory(2, 1 << 20);
  uint8_t* first = nullptr;
  {
    WorldMemory::Block b = memory.Take(4096, true);
    ASSERT_TRUE(AllZero(b.get(), 4096));
    std::fill(b.get(), b.get() + 4096, uint8_t(7));
    first = b.get();
  }
  EXPECT_EQ(memory.KeptBlocks(), 1u);
  {
    WorldMemory::Block other = memory.Take(2048, false);  // another size: a new block
    EXPECT_NE(other.get(), first);
    EXPECT_EQ(memory.KeptBlocks(), 1u);
  }
  WorldMemory::Block again = memory.Take(4096, true);
  EXPECT_EQ(again.get(), first);
  EXPECT_TRUE(AllZero(again.get(), 4096)) << "a kept block asked for zeroed comes back zeroed";
  EXPECT_EQ(memory.KeptBlocks(), 1u);  // the 2048-byte block
}

TEST(WorldMemory, KeepsAtMostItsBlocksAndBytesAndNeverABlockOverTheBudget) {
  struct Case {
    size_t maxBlocks, maxBytes, blockBytes, given, keptBlocks;
  };
  const Case cases[] = {
      {2, 1 << 20, 1000, 5, 2},   // the count limits
      {8, 2500, 1000, 5, 2},      // the bytes limit
      {8, 2500, 3000, 3, 0},      // larger than the whole budget: never kept
      {0, 1 << 20, 1000, 3, 0},   // keeping nothing
  };
  for (const Case& c : cases) {
    WorldMemory memory(c.maxBlocks, c.maxBytes);
    {
      std::vector<WorldMemory::Block> blocks;
      for (size_t i = 0; i < c.given; ++i) blocks.push_back(memory.Take(c.blockBytes, false));
    }
    EXPECT_EQ(memory.KeptBlocks(), c.keptBlocks) << c.maxBlocks << " " << c.maxBytes << " " << c.blockBytes;
    EXPECT_EQ(memory.KeptBytes(), c.keptBlocks * c.blockBytes);
  }
}

}  // namespace
}  // namespace velmo
