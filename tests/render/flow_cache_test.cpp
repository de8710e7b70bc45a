// The flow cache: pairs kept by key, most recently used first, within the byte budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "render/flow_cache.h"

using namespace speed;

namespace {

SharedFlowPair Pair() {
  auto p = std::make_shared<FlowPair>();
  p->width = 64;
  p->height = 36;
  return p;
}

TEST(FlowCache, KeepsTheRecentlyUsedPairsWithinTheBudget) {
  const SharedFlowPair a = Pair(), b = Pair(), c = Pair();
  FlowCache cache(a->Bytes() * 5 / 2);  // room for two pairs
  cache.StoreFlows("a", a);
  cache.StoreFlows("b", b);
  EXPECT_EQ(cache.FindFlows("a"), a);  // a is now the most recently used
  cache.StoreFlows("c", c);             // evicts b, the least recently used
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.FindFlows("b"), nullptr);
  EXPECT_EQ(cache.FindFlows("a"), a);
  EXPECT_EQ(cache.FindFlows("c"), c);
  // A pair larger than the whole budget is still kept, alone.
  FlowCache tiny(1);
  tiny.StoreFlows("a", a);
  tiny.StoreFlows("b", b);
  EXPECT_EQ(tiny.Count(), 1u);
  EXPECT_EQ(tiny.FindFlows("b"), b);
}

// One thread makes a pair while another that wants it waits for it; a pair of another key is
// made meanwhile, not after; a making that throws leaves nothing and the next caller makes it.
TEST(FlowCache, FindOrMakeMakesEachPairOnceAndOtherPairsAtTheSameTime) {
  FlowCache cache;
  std::mutex m;
  std::condition_variable cv;
  bool aStarted = false, bStarted = false;
  std::atomic<int> madeA{0};
  const SharedFlowPair a = Pair(), b = Pair();
  auto makeA = [&] {
    ++madeA;
    std::unique_lock<std::mutex> lock(m);
    aStarted = true;
    cv.notify_all();
    // Waits for b's making to start: were pairs made one at a time, it never would.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return bStarted; }));
    return a;
  };
  std::thread first([&] { EXPECT_EQ(cache.FindOrMake("a", makeA), a); });
  std::thread second([&] { EXPECT_EQ(cache.FindOrMake("a", makeA), a); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return aStarted; }));
  }
  EXPECT_EQ(cache.FindOrMake("b", [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      bStarted = true;
    }
    cv.notify_all();
    return b;
  }), b);
  first.join();
  second.join();
  EXPECT_EQ(madeA.load(), 1);
  EXPECT_EQ(cache.Count(), 2u);

  EXPECT_THROW(cache.FindOrMake("c", []() -> SharedFlowPair { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_EQ(cache.FindFlows("c"), nullptr);
  EXPECT_EQ(cache.FindOrMake("c", [&] { return a; }), a);
}

TEST(FlowCache, KeysTellApartEverythingTheFlowsDependOn) {
  const std::string base = FlowKey(3, 1, 10, 12, 640, 360, 1, 1.0f, -1);
  const std::string others[] = {
      FlowKey(4, 1, 10, 12, 640, 360, 1, 1.0f, -1), FlowKey(3, 2, 10, 12, 640, 360, 1, 1.0f, -1),
      FlowKey(3, 1, 11, 12, 640, 360, 1, 1.0f, -1), FlowKey(3, 1, 10, 13, 640, 360, 1, 1.0f, -1),
      FlowKey(3, 1, 10, 12, 320, 180, 1, 1.0f, -1), FlowKey(3, 1, 10, 12, 640, 360, 2, 1.0f, -1),
      FlowKey(3, 1, 10, 12, 640, 360, 1, 2.2f, -1), FlowKey(3, 1, 10, 12, 640, 360, 1, 1.0f, 11),
  };
  for (const std::string& other : others) EXPECT_NE(other, base);
  EXPECT_EQ(FlowKey(3, 1, 10, 12, 640, 360, 1, 1.0f, -1), base);
}

}  // namespace
