// The flow cache: pairs kept by key, most recently used first, within the byte budget.
#include <gtest/gtest.h>

#include <memory>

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
