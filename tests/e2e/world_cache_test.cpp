// The host's world cache starts small and grows once requests come back to what it dropped.
#include "core/world_cache.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmo {
namespace {

class NoFootage : public MemoryFootage {
 public:
  NoFootage() : MemoryFootage({}, {24, 1}) {}
};

TEST(WorldCacheGrowth, GrowsWhenAWorldIsAskedForAgainAfterItWasDropped) {
  auto footage = std::make_shared<NoFootage>();
  WorldCache cache(size_t(1) << 30);
  auto insert = [&](int64_t frame) {
    cache.Insert(footage, frame, AEGP_WorldType_8, 1, 1, std::make_shared<HostWorld>(AEGP_WorldType_8, 2, 2));
  };
  const int64_t initial = int64_t(WorldCache::kInitialWorlds);
  for (int64_t f = 0; f < 20; ++f) insert(f);
  EXPECT_TRUE(cache.Find(footage.get(), 19, AEGP_WorldType_8, 1, 1));
  EXPECT_TRUE(cache.Find(footage.get(), 20 - initial, AEGP_WorldType_8, 1, 1));
  EXPECT_FALSE(cache.Find(footage.get(), 19 - initial, AEGP_WorldType_8, 1, 1));
  EXPECT_FALSE(cache.Find(footage.get(), 19, AEGP_WorldType_16, 1, 1));  // other type: separate
  for (int64_t f = 0; f < 20; ++f) insert(f);
  for (int64_t f = 0; f < 20; ++f) EXPECT_TRUE(cache.Find(footage.get(), f, AEGP_WorldType_8, 1, 1)) << f;
}

}  // namespace
}  // namespace velmo
