// The reader's frame cache starts small and grows once requests come back to what it dropped;
// frames decoded ahead of requests stay until they are used.
#include <gtest/gtest.h>

#include <memory>

#include "footage/frame_cache.h"

namespace velmo {
namespace {

std::shared_ptr<DecodedFrame> TinyFrame() {
  auto f = std::make_shared<DecodedFrame>();
  f->width = 1;
  f->height = 1;
  f->rgba16.assign(4, 0);
  return f;
}

TEST(FrameCacheGrowth, InOrderReadingKeepsFewFramesAndAReturnGrowsTheCache) {
  FrameCache cache(64, size_t(1) << 30);
  ASSERT_EQ(cache.capacity(), FrameCache::kInitialFrames);
  for (int32_t i = 0; i < 100; ++i) {
    EXPECT_FALSE(cache.Find(i));  // never seen: no growth
    cache.Insert(i, TinyFrame());
  }
  EXPECT_EQ(cache.capacity(), FrameCache::kInitialFrames);
  EXPECT_TRUE(cache.Find(99));
  EXPECT_FALSE(cache.Find(99 - FrameCache::kInitialFrames));  // dropped: the miss grows it
  EXPECT_EQ(cache.capacity(), 64);
  for (int32_t i = 0; i < 100; ++i) cache.Insert(i, TinyFrame());
  for (int32_t i = 36; i < 100; ++i) EXPECT_TRUE(cache.Find(i)) << i;
  EXPECT_FALSE(cache.Find(35));
}

TEST(FrameCacheGrowth, ExpectedReturnsAndSmallMaximums) {
  FrameCache told(30, size_t(1) << 30);
  told.ExpectReturns();
  EXPECT_EQ(told.capacity(), 30);
  FrameCache small(1, size_t(1) << 30);  // a maximum below the initial room holds
  EXPECT_EQ(small.capacity(), 1);
  small.Insert(0, TinyFrame());
  small.Insert(1, TinyFrame());
  EXPECT_FALSE(small.Find(0));
  EXPECT_EQ(small.capacity(), 1);
}

TEST(FrameCacheGrowth, FramesDecodedAheadOutlastUsedFrames) {
  FrameCache cache(64, size_t(1) << 30);
  cache.KeepAtLeast(4);
  ASSERT_EQ(cache.capacity(), 4);
  // Two frames in use, each found again (the most recent), then four decoded ahead.
  for (int32_t i = 0; i < 2; ++i) {
    cache.Insert(i, TinyFrame());
    EXPECT_TRUE(cache.Find(i));
  }
  for (int32_t i = 2; i < 6; ++i) cache.Insert(i, TinyFrame(), true);
  for (int32_t i = 2; i < 6; ++i) EXPECT_TRUE(cache.Contains(i)) << i;
  EXPECT_FALSE(cache.Contains(0));
  EXPECT_FALSE(cache.Contains(1));
  // Once found, a frame decoded ahead is an ordinary entry again, the oldest dropped first.
  EXPECT_TRUE(cache.Find(2));
  cache.Insert(6, TinyFrame(), true);
  EXPECT_FALSE(cache.Contains(2));
  for (int32_t i = 3; i < 7; ++i) EXPECT_TRUE(cache.Contains(i)) << i;
  // When every entry was decoded ahead, the oldest of them goes.
  cache.Insert(7, TinyFrame(), true);
  EXPECT_FALSE(cache.Contains(3));
  EXPECT_TRUE(cache.Contains(7));
}

}  // namespace
}  // namespace velmo
