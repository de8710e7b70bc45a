#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "render/inbetween_cache.h"

using namespace speed;

namespace {

TEST(InbetweenKey, NamesSourceSamplingDrawingsPhaseSizeDepthAndGamma) {
  struct Case {
    int32_t item;
    uint64_t generation;
    int32_t a, b;
    float t;
    int32_t w, h, worldType;
    float gamma;
    const char* key;
  };
  // The phase is printed with four decimals, so 0.33331 and 0.33334 give one key, and 0.99999
  // rounds up to 1.0000. The last row holds a negative item and the largest 64-bit generation,
  // which must print unsigned.
  const Case cases[] = {
      {17, 1, 12, 15, 0.5f, 1920, 1080, 2, 1.0f, "17#1/12/15/0.5000/1920x1080/2/1.00"},
      {17, 1, 12, 15, 0.5f, 1920, 1080, 2, 2.2f, "17#1/12/15/0.5000/1920x1080/2/2.20"},
      {17, 2, 12, 15, 0.5f, 1920, 1080, 2, 2.2f, "17#2/12/15/0.5000/1920x1080/2/2.20"},
      {3, 0, 0, 4, 0.25f, 960, 540, 1, 1.0f, "3#0/0/4/0.2500/960x540/1/1.00"},
      {3, 0, 0, 4, 0.33331f, 64, 36, 3, 1.0f, "3#0/0/4/0.3333/64x36/3/1.00"},
      {3, 0, 0, 4, 0.33334f, 64, 36, 3, 1.0f, "3#0/0/4/0.3333/64x36/3/1.00"},
      {3, 0, 0, 4, 0.99999f, 64, 36, 3, 1.0f, "3#0/0/4/1.0000/64x36/3/1.00"},
      {-5, 18446744073709551615ull, 0, 4, 0.5f, 64, 36, 3, 1.0f,
       "-5#18446744073709551615/0/4/0.5000/64x36/3/1.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InbetweenKey(c.item, c.generation, c.a, c.b, c.t, c.w, c.h, c.worldType, c.gamma),
              c.key);
  }
}

// Images of 1920 x 1080 x 3 floats, 24,883,200 bytes as the cache counts them. One list is
// shared by every entry: the cache counts each entry's image, however it is shared.
InbetweenImage FullHdImage() {
  static const InbetweenImage image = std::make_shared<const std::vector<float>>(1920 * 1080 * 3);
  return image;
}

std::string Key(int i) { return "1/" + std::to_string(i) + "/x"; }

TEST(InbetweenCache, SixteenFullHdImagesFitTheBudgetAndTheSeventeenthEvictsTheLeastRecent) {
  InbetweenCache cache;
  // Sixteen images count as 16 x 24,883,200 = 398,131,200 bytes, within the default budget; a
  // seventeenth would bring 423,014,400, which is over it.
  for (int i = 0; i < 16; ++i) cache.StoreInbetween(Key(i), FullHdImage());
  EXPECT_EQ(cache.Count(), 16u);

  // Entry 0 was looked up just before: entry 1 is now the least recently used.
  EXPECT_EQ(cache.FindInbetween(Key(0)), FullHdImage());
  cache.StoreInbetween(Key(16), FullHdImage());
  EXPECT_EQ(cache.Count(), 16u);
  EXPECT_FALSE(cache.FindInbetween(Key(1)));
  EXPECT_TRUE(cache.FindInbetween(Key(0)));
  EXPECT_TRUE(cache.FindInbetween(Key(2)));
  EXPECT_TRUE(cache.FindInbetween(Key(16)));
}

// How many in-betweens of one size the cache keeps: the byte budget's worth up to the
// large-image size, at most three above it (fewer when the budget holds fewer, never under two).
TEST(InbetweenCache, KeepsAtMostThreeImagesAboveTheLargeImageSize) {
  struct Case {
    uint64_t budget, large;
    size_t floats;  // of each image, 4 bytes each
    size_t kept;
  };
  const Case cases[] = {
      {1000, 100, 25, 10},   // at the large-image size: the budget
      {1000, 100, 26, 3},    // just above it
      {1000, 1000, 26, 9},   // a larger limit: the budget again
      {1000, 100, 100, 2},   // the budget holds two and a half
      {1000, 100, 1000, 2},  // above the budget: the two kept always
  };
  for (const Case& c : cases) {
    InbetweenCache cache(c.budget, c.large);
    const auto image = std::make_shared<const std::vector<float>>(c.floats);
    for (int i = 0; i < 12; ++i) cache.StoreInbetween(Key(i), image);
    EXPECT_EQ(cache.Count(), c.kept) << c.floats << " floats, large above " << c.large;
    // The most recent ones are kept.
    EXPECT_TRUE(cache.FindInbetween(Key(11)));
    EXPECT_TRUE(cache.FindInbetween(Key(int(12 - c.kept))));
  }
}

// By default 2560x1440 in-betweens fill the 400 MiB budget (nine), 3840x2160 ones stop at three.
TEST(InbetweenCache, DefaultsKeepNineQhdImagesAndThreeUhdOnes) {
  const std::pair<int32_t, int32_t> sizes[] = {{2560, 1440}, {3840, 2160}};
  const size_t kept[] = {9, 3};
  for (size_t s = 0; s < 2; ++s) {
    const auto image =
        std::make_shared<const std::vector<float>>(size_t(sizes[s].first) * size_t(sizes[s].second) * 3);
    InbetweenCache cache;
    for (int i = 0; i < 12; ++i) cache.StoreInbetween(Key(i), image);
    EXPECT_EQ(cache.Count(), kept[s]) << sizes[s].first << "x" << sizes[s].second;
  }
}

TEST(InbetweenCache, KeepsTheMostRecentlyUsedFirst) {
  const auto image = std::make_shared<const std::vector<float>>(25);  // 100 bytes
  InbetweenCache cache(300);
  // Three entries of 100 bytes fill the budget of 300 exactly, and an exact fit evicts nothing.
  for (int i = 0; i < 3; ++i) cache.StoreInbetween(Key(i), image);
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{Key(2), Key(1), Key(0)}));
  EXPECT_TRUE(cache.FindInbetween(Key(0)));
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{Key(0), Key(2), Key(1)}));
  // A miss leaves the order alone: key 1 is still last and is the one dropped by the next store.
  EXPECT_FALSE(cache.FindInbetween("1/9/x"));
  cache.StoreInbetween(Key(3), image);  // 400 bytes: the least recent goes
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{Key(3), Key(0), Key(2)}));
}

TEST(InbetweenCache, AlwaysKeepsTwoEntriesEvenOverTheBudget) {
  InbetweenCache cache(400);
  // Each image is 200 floats, 800 bytes, so a single one already exceeds the budget of 400. The
  // third store still drops only the oldest entry.
  const auto big = [](float v) { return std::make_shared<const std::vector<float>>(200, v); };
  cache.StoreInbetween("a", big(1));
  cache.StoreInbetween("b", big(2));
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{"b", "a"}));
  cache.StoreInbetween("c", big(3));
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{"c", "b"}));
}

TEST(InbetweenCache, EqualKeysCoexistAndTheNewerIsFound) {
  InbetweenCache cache;
  const auto older = std::make_shared<const std::vector<float>>(3, 1.0f);
  const auto newer = std::make_shared<const std::vector<float>>(3, 2.0f);
  cache.StoreInbetween("k", older);
  // Storing under a key already present adds an entry in front instead of replacing the older one.
  cache.StoreInbetween("k", newer);
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.FindInbetween("k"), newer);
}

TEST(InbetweenCache, AnEvictedImageStaysValidForItsReader) {
  InbetweenCache cache(8);
  InbetweenImage held = std::make_shared<const std::vector<float>>(4, 0.5f);
  cache.StoreInbetween("a", held);
  cache.StoreInbetween("b", std::make_shared<const std::vector<float>>(4));
  // Each image takes 16 bytes against a budget of 8, so only the two-entry minimum holds, and this
  // third store pushes out "a". The test's own shared pointer keeps those floats alive.
  cache.StoreInbetween("c", std::make_shared<const std::vector<float>>(4));
  EXPECT_FALSE(cache.FindInbetween("a"));
  EXPECT_EQ((*held)[3], 0.5f);
}

}  // namespace
