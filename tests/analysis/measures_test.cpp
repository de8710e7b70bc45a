#include "analysis/measures.h"

#include <gtest/gtest.h>

#include <climits>

#include "analysis/reference_measures.h"
#include "analysis/synthetic_thumbs.h"

using namespace speed;

namespace {

using synth::Flat;
using synth::Textured;

// Image pairs on which the fast measures are checked against the literal transcriptions:
// textured and moved, unrelated noise, a gain/offset change with clipping, flat against
// textured (gain 0 and gain 1 paths).
std::vector<std::pair<GrayThumbnail, GrayThumbnail>> VariedPairs() {
  std::vector<std::pair<GrayThumbnail, GrayThumbnail>> pairs;
  pairs.emplace_back(Textured(), Textured(5, -2));
  pairs.emplace_back(synth::Noise(1), synth::Noise(2));
  const GrayThumbnail a = Textured(0, 0, 3);
  pairs.emplace_back(a, synth::Gray([&](int32_t x, int32_t y) {
                       return uint8_t(std::clamp(3 * synth::Texture(x, y, 3) - 200, 0, 255));
                     }));
  pairs.emplace_back(Flat(90), Textured());
  pairs.emplace_back(Textured(), Flat(90));
  return pairs;
}

const Shift kShifts[] = {{0, 0}, {3, -1}, {-7, 4}, {40, 30}, {-319, 0}, {0, 179}, {400, 0}};
const int32_t kMargins[] = {0, 1, 14, 34, 89, 90};

TEST(MeanAbsDiff, EmptyOverlapsGiveTheSentinel) {
  const GrayThumbnail a = Textured(), b = Textured(1, 1);
  EXPECT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, {0, 0}, 90, 1), kEmptyOverlap);
  EXPECT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, {0, 0}, 120, 1), kEmptyOverlap);
  EXPECT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, {320, 0}, 0, 1), kEmptyOverlap);
  EXPECT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, {0, -180}, 0, 2), kEmptyOverlap);
  EXPECT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, {INT_MIN, INT_MAX}, 0, 1), kEmptyOverlap);
}

TEST(MeanAbsDiff, MatchesTheLiteralLoopOverShiftsMarginsAndSteps) {
  for (const auto& [a, b] : VariedPairs()) {
    for (Shift s : kShifts) {
      for (int32_t m : kMargins) {
        for (int32_t step : {1, 2, 3}) {
          ASSERT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, s, m, step),
                    reference::MeanAbsDiff(a.data(), b.data(), 320, 180, s, m, step))
              << s.dx << "," << s.dy << " m" << m << " step" << step;
        }
      }
    }
  }
  const GrayThumbnail a = Flat(10), b = Flat(13);
  EXPECT_EQ(MeanAbsDiff(a.data(), b.data(), 320, 180, {2, 2}, 5, 2), 3.0);
}

TEST(ShiftSearch, NonPositiveRadiusReturnsZeroWithoutReading) {
  const GrayThumbnail none;  // reading it would fail under the sanitizers
  EXPECT_EQ(ShiftSearch(none, none, 0), (Shift{0, 0}));
  EXPECT_EQ(ShiftSearch(none, none, -5), (Shift{0, 0}));
}

TEST(ShiftSearch, FindsKnownShiftsInTexture) {
  struct Case {
    Shift truth;
    int32_t radius;
  };
  const Case cases[] = {{{0, 0}, 8}, {{6, 3}, 8}, {{-5, -7}, 8}, {{1, -1}, 2}, {{12, -9}, 32}, {{-30, 21}, 32}};
  const GrayThumbnail a = Textured();
  for (const Case& c : cases) {
    const GrayThumbnail b = Textured(c.truth.dx, c.truth.dy);
    EXPECT_EQ(ShiftSearch(a, b, c.radius), c.truth) << c.truth.dx << "," << c.truth.dy;
  }
}

TEST(ShiftSearch, UniformImagesTakeTheFirstAdmissibleFineCandidate) {
  // The coarse stage keeps (0, 0) on ties; every fine candidate then ties at 0 and the first
  // one inside the radius wins.
  const GrayThumbnail a = Flat(77), b = Flat(77);
  const std::pair<int32_t, Shift> cases[] = {{1, {-1, -1}}, {2, {-2, -2}}, {3, {-3, -3}},
                                             {4, {-4, -4}}, {32, {-4, -4}}, {53, {-4, -4}}};
  for (auto [radius, expected] : cases) EXPECT_EQ(ShiftSearch(a, b, radius), expected) << radius;
}

TEST(ShiftSearch, MatchesTheLiteralSearch) {
  // Pairs and radii that reach both fine-stage parities and the radius limit on either side.
  std::vector<std::pair<GrayThumbnail, GrayThumbnail>> pairs = VariedPairs();
  pairs.emplace_back(Textured(), Textured(-13, 7));
  pairs.emplace_back(Textured(), Textured(31, -29));
  for (const auto& [a, b] : pairs) {
    for (int32_t radius : {1, 2, 5, 8, 12, 32, 53, 60, 88, 89}) {
      ASSERT_EQ(ShiftSearch(a, b, radius), reference::ShiftSearch(a, b, radius)) << radius;
    }
  }
}

TEST(ShiftSearch, RadiiBeyondAnyOverlapAllGiveTheSameAnswer) {
  // From radius 89 every candidate has an empty overlap; huge radii must still finish.
  const GrayThumbnail a = Textured(), b = Textured(3, 3);
  const Shift at89 = ShiftSearch(a, b, 89);
  EXPECT_EQ(at89, (Shift{-4, -4}));
  EXPECT_EQ(ShiftSearch(a, b, 500), at89);
  EXPECT_EQ(ShiftSearch(a, b, INT_MAX), at89);
}

TEST(GainMatch, RecoversGainAndOffset) {
  const GrayThumbnail a = synth::Gray([](int32_t x, int32_t y) { return uint8_t(20 + (x * 7 + y * 3) % 100); });
  const GrayThumbnail doubled = synth::Gray([&](int32_t x, int32_t y) { return uint8_t(2 * a[size_t(y) * 320 + size_t(x)]); });
  const GainMatchResult g = GainMatch(a, doubled, {0, 0}, 10);
  EXPECT_EQ(g.gain, 0.5);
  EXPECT_EQ(g.offset, 0.0);
  EXPECT_EQ(g.samples, 150 * 80);

  // A nearly flat B (variance at most 1): gain 1, offset = difference of the means.
  GrayThumbnail flat = Flat(50);
  for (int32_t x = 0; x < 320; x += 2) synth::At(flat, x, 20) = 51;
  const GainMatchResult f = GainMatch(a, flat, {0, 0}, 0);
  const GainMatchResult expected = reference::GainMatch(a, flat, {0, 0}, 0);
  EXPECT_EQ(f.gain, 1.0);
  EXPECT_EQ(f.offset, expected.offset);
  EXPECT_GT(f.offset, 0.0);
}

TEST(GainMatch, NoSamplesGivesIdentity) {
  const GrayThumbnail a = Textured(), b = Textured();
  for (Shift s : {Shift{320, 0}, Shift{0, -180}, Shift{-400, 500}}) {
    const GainMatchResult g = GainMatch(a, b, s, 0);
    EXPECT_EQ(g.gain, 1.0);
    EXPECT_EQ(g.offset, 0.0);
    EXPECT_EQ(g.samples, 0);
  }
}

TEST(GainMatch, MatchesTheLiteralSums) {
  for (const auto& [a, b] : VariedPairs()) {
    for (Shift s : kShifts) {
      for (int32_t m : kMargins) {
        const GainMatchResult fast = GainMatch(a, b, s, m), slow = reference::GainMatch(a, b, s, m);
        ASSERT_EQ(fast.gain, slow.gain);
        ASSERT_EQ(fast.offset, slow.offset);
        ASSERT_EQ(fast.samples, slow.samples);
      }
    }
  }
}

TEST(ResidualMap, OfAnImageWithItselfIsZero) {
  const GrayThumbnail a = Textured();
  EXPECT_EQ(ResidualMap(a, a, {0, 0}, 0), std::vector<uint8_t>(kResidualSize, 0));
  EXPECT_EQ(ResidualMap(a, Textured(4, -3), {4, -3}, 14), std::vector<uint8_t>(kResidualSize, 0));
}

TEST(ResidualMap, KeepsTheWorstPixelOfEachCellInsideTheMargins) {
  const GrayThumbnail a = Flat(100);
  GrayThumbnail b = Flat(100);
  // A changed B pixel shows only where all nine B pixels around an A pixel changed: a 3 x 3
  // patch reaches A pixel (50, 60) alone, in cell (25, 30). One sampled B pixel changed, so the
  // gain match moves the offset by -60 / 14,400 and the residual is just under 60.
  for (int32_t y = 59; y <= 61; ++y)
    for (int32_t x = 49; x <= 51; ++x) synth::At(b, x, y) = 160;
  auto map = ResidualMap(a, b, {0, 0}, 0);
  EXPECT_EQ(map[size_t(30) * 160 + 25], 59);
  int32_t nonZero = 0;
  for (uint8_t v : map) nonZero += v != 0;
  EXPECT_EQ(nonZero, 1);
  // The same change inside the margin contributes nothing.
  map = ResidualMap(a, b, {0, 0}, 60);
  EXPECT_EQ(map, std::vector<uint8_t>(kResidualSize, 0));
}

TEST(ResidualMap, MatchesTheLiteralLoop) {
  for (const auto& [a, b] : VariedPairs()) {
    for (Shift s : kShifts) {
      for (int32_t m : kMargins) {
        ASSERT_EQ(ResidualMap(a, b, s, m), reference::ResidualMap(a, b, s, m))
            << s.dx << "," << s.dy << " m" << m;
      }
    }
  }
}

TEST(ResidualPairTask, FillsPairsInsideAShotAndLeavesCutsAlone) {
  const ThumbnailList thumbs = {Textured(), Textured(2, 1), synth::Noise(5), synth::Noise(6)};
  const std::vector<int32_t> shotIndex = {0, 0, 1, 1};
  std::vector<std::vector<uint8_t>> maps(4, std::vector<uint8_t>{7});
  const ResidualPairTask task{shotIndex, thumbs, 12, 14, maps};
  for (int32_t i = 1; i < 4; ++i) task(i);
  EXPECT_EQ(maps[0], std::vector<uint8_t>{7});
  EXPECT_EQ(maps[1], ResidualMap(thumbs[0], thumbs[1], ShiftSearch(thumbs[0], thumbs[1], 12), 14));
  EXPECT_EQ(maps[2], std::vector<uint8_t>{7});  // across the shot boundary
  EXPECT_EQ(maps[3], ResidualMap(thumbs[2], thumbs[3], ShiftSearch(thumbs[2], thumbs[3], 12), 14));
}

}  // namespace
