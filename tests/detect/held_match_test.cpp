#include "detect/held_match.h"

#include <gtest/gtest.h>

#include "analysis/reference_measures.h"
#include "analysis/synthetic_thumbs.h"

using namespace speed;

namespace {

using synth::Flat;
using synth::Textured;

TEST(HeldMatch, HeldFramesScoreZero) {
  const GrayThumbnail a = Textured();
  EXPECT_EQ(HeldMatch(a, a, {0, 0}, 12), 0.0);
  // Moved by the camera, under the same shift.
  EXPECT_EQ(HeldMatch(a, Textured(7, -4), {7, -4}, 14), 0.0);
  // Brighter by a constant: the offset is matched.
  const GrayThumbnail brighter = synth::Gray([](int32_t x, int32_t y) { return uint8_t(synth::Texture(x, y) + 10); });
  EXPECT_EQ(HeldMatch(a, brighter, {0, 0}, 12), 0.0);
  // One pixel beyond the given shift still lies in the 3 x 3 neighbourhood.
  EXPECT_EQ(HeldMatch(a, Textured(8, -3), {7, -4}, 14), 0.0);
}

TEST(HeldMatch, NeighbourhoodReachesOnePixelOnly) {
  // A single dot that moved by two pixels: the dot's pixel in A finds no match.
  GrayThumbnail a = Flat(40), b = Flat(40);
  synth::At(a, 100, 80) = 240;
  synth::At(b, 102, 80) = 240;
  const int32_t compared = (319 - 2 * 12 - 1) * (179 - 2 * 12 - 1);
  EXPECT_DOUBLE_EQ(HeldMatch(a, b, {0, 0}, 12), 1.0 / compared);
  GrayThumbnail near = Flat(40);
  synth::At(near, 101, 81) = 240;
  EXPECT_EQ(HeldMatch(a, near, {0, 0}, 12), 0.0);
}

TEST(HeldMatch, NoOverlapGivesOne) {
  const GrayThumbnail a = Textured();
  EXPECT_EQ(HeldMatch(a, a, {0, 0}, 90), 1.0);
  EXPECT_EQ(HeldMatch(a, a, {0, 0}, 200), 1.0);
  EXPECT_EQ(HeldMatch(a, a, {320, 0}, 2), 1.0);
  EXPECT_EQ(HeldMatch(a, a, {0, -500}, 2), 1.0);
}

TEST(HeldMatch, NewDrawingLeavesUnmatchedPixels) {
  const GrayThumbnail a = Textured(0, 0, 1), b = Textured(0, 0, 2);
  EXPECT_GT(HeldMatch(a, b, {0, 0}, 12), 0.2);
}

TEST(HeldMatch, FlatBMatchesOnlyTheOffset) {
  // A flat B has variance 0: gain 1, offset = mean(A) - 90, so only A pixels within 20 of the
  // mean match.
  const GrayThumbnail a = Textured();
  const double held = HeldMatch(a, Flat(90), {0, 0}, 12);
  EXPECT_GT(held, 0.0);
  EXPECT_LT(held, 1.0);
  EXPECT_EQ(held, reference::HeldMatch(a, Flat(90), {0, 0}, 12));
}

TEST(HeldMatch, MatchesTheLiteralLoop) {
  // Pairs that exercise every gain path: equal, moved, unrelated, gain 0 (flat A), gain 1 (flat
  // B), strong gain with clipping, and tolerance edges from small integer offsets.
  std::vector<std::pair<GrayThumbnail, GrayThumbnail>> pairs;
  pairs.emplace_back(Textured(), Textured(3, 2));
  pairs.emplace_back(synth::Noise(3), synth::Noise(4));
  pairs.emplace_back(Flat(100), Textured());
  pairs.emplace_back(Textured(), Flat(100));
  for (int32_t k : {19, 20, 21, 45}) {
    pairs.emplace_back(Textured(), synth::Gray([k](int32_t x, int32_t y) {
                         const int32_t v = synth::Texture(x, y);
                         return uint8_t(std::clamp((x + y) % 7 == 0 ? v + k : 2 * v - 60, 0, 255));
                       }));
  }
  const Shift shifts[] = {{0, 0}, {3, 2}, {-80, 45}, {318, 0}, {0, -178}};
  for (const auto& [a, b] : pairs) {
    for (Shift s : shifts) {
      for (int32_t m : {0, 2, 14, 47, 89}) {
        ASSERT_EQ(HeldMatch(a, b, s, m), reference::HeldMatch(a, b, s, m))
            << s.dx << "," << s.dy << " m" << m;
      }
    }
  }
}

}  // namespace
