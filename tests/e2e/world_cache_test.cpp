// The host's world cache starts small and grows once requests come back to what it dropped.
#include "core/world_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

std::shared_ptr<HostWorld> SmallWorld() { return std::make_shared<HostWorld>(AEGP_WorldType_8, 2, 2); }

TEST(WorldCacheSharing, AWorldSomeoneHoldsIsFoundAfterTheCacheDroppedIt) {
  auto footage = std::make_shared<NoFootage>();
  WorldCache cache(1);  // keeps only the most recent world
  std::shared_ptr<HostWorld> held = SmallWorld();
  cache.Insert(footage, 0, AEGP_WorldType_8, 1, 1, held);
  cache.Insert(footage, 1, AEGP_WorldType_8, 1, 1, SmallWorld());
  cache.Insert(footage, 2, AEGP_WorldType_8, 1, 1, SmallWorld());
  EXPECT_EQ(cache.Find(footage.get(), 0, AEGP_WorldType_8, 1, 1), held);
  EXPECT_FALSE(cache.Find(footage.get(), 1, AEGP_WorldType_8, 1, 1));  // dropped, and nobody holds it
  EXPECT_FALSE(cache.Find(footage.get(), 0, AEGP_WorldType_8, 2, 2));  // another downsample
  held.reset();
  EXPECT_FALSE(cache.Find(footage.get(), 0, AEGP_WorldType_8, 1, 1));
}

// One thread makes a world while another asks for it: the second waits for the first's world
// rather than making its own, unless the first fails, when it makes it itself.
TEST(WorldCacheSharing, AWorldBeingMadeIsWaitedForRatherThanMadeAgain) {
  for (const bool firstFails : {false, true}) {
    SCOPED_TRACE(firstFails ? "the first making fails" : "the first making succeeds");
    auto footage = std::make_shared<NoFootage>();
    WorldCache cache(size_t(1) << 20);
    std::atomic<int> makings{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool firstStarted = false, secondMade = false;
    // The first making lasts until the second thread makes one too, or a while: a second thread
    // that waits as it should never makes one while the first is under way.
    auto first = [&](std::string& why) -> std::shared_ptr<HostWorld> {
      ++makings;
      std::unique_lock<std::mutex> lock(mutex);
      firstStarted = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return secondMade; });
      if (firstFails) why = "broken";
      return firstFails ? nullptr : SmallWorld();
    };
    auto second = [&](std::string&) -> std::shared_ptr<HostWorld> {
      ++makings;
      std::lock_guard<std::mutex> lock(mutex);
      secondMade = true;
      changed.notify_all();
      return SmallWorld();
    };
    std::shared_ptr<HostWorld> a, b;
    std::string errorA, errorB;
    std::thread t([&] { a = cache.FindOrMake(footage, 7, AEGP_WorldType_8, 1, 1, first, errorA); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return firstStarted; });
    }
    b = cache.FindOrMake(footage, 7, AEGP_WorldType_8, 1, 1, second, errorB);
    t.join();
    ASSERT_TRUE(b);
    if (firstFails) {
      EXPECT_FALSE(a);
      EXPECT_EQ(errorA, "broken");
      EXPECT_EQ(makings.load(), 2);
    } else {
      EXPECT_EQ(a, b);
      EXPECT_EQ(makings.load(), 1);
    }
    EXPECT_EQ(cache.Find(footage.get(), 7, AEGP_WorldType_8, 1, 1), b);
  }
}

}  // namespace
}  // namespace velmo
