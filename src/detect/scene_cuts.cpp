/*
 * Marks the frames where a new shot begins by comparing each frame with the one before it. Every
 * pair gets a camera shift and a score, the share of pixels that stay unmatched after that shift,
 * and only pairs scoring at least 0.1 also get a histogram distance and a block correlation.
 * Measuring fills per-frame slots that are independent of each other; deciding runs afterwards,
 * because it weighs each score against those up to three frames before and after.
 */
#include "detect/scene_cuts.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/held_match.h"

namespace speed {

namespace {

// Limits HeldMatch to at most x 35..284 and y 35..144 of the earlier frame, so changes near the
// border do not count.
constexpr int32_t kPairMargin = 34;
constexpr double kColorWeight = 6.944444444444444e-05;  // 1 / 14,400
constexpr double kGrayWeight = 1.7361111111111111e-05;  // 1 / 57,600
constexpr int32_t kGridWidth = 32;
constexpr int32_t kGridHeight = 18;
constexpr int32_t kGridCell = 10;

using Histogram = std::array<double, 64>;
using Grid = std::array<float, kGridWidth * kGridHeight>;

// The top two bits of each channel pick the bin: (200, 100, 30) gives 3 * 16 + 1 * 4 + 0 = 52. The
// weight makes the bins sum to 1 whatever the picture.
Histogram ColorHistogram(const ColorThumbnail& c) {
  Histogram h{};
  for (size_t k = 0; k < kColorSize; k += 3)
    h[size_t((c[k] / 64) * 16 + (c[k + 1] / 64) * 4 + c[k + 2] / 64)] += kColorWeight;
  return h;
}

// Fills only bins 0 to 15; the other 48 stay zero in both histograms and add nothing to the
// distance.
Histogram GrayHistogram(const GrayThumbnail& g) {
  Histogram h{};
  for (size_t k = 0; k < kGraySize; ++k) h[size_t(g[k] / 16)] += kGrayWeight;
  return h;
}

Grid BlockGrid(const GrayThumbnail& g) {
  Grid grid{};
  for (int32_t cy = 0; cy < kGridHeight; ++cy) {
    for (int32_t cx = 0; cx < kGridWidth; ++cx) {
      int32_t sum = 0;
      for (int32_t y = cy * kGridCell; y < cy * kGridCell + kGridCell; ++y)
        for (int32_t x = cx * kGridCell; x < cx * kGridCell + kGridCell; ++x)
          sum += g[size_t(y) * kGrayWidth + size_t(x)];
      // The sum is not divided by 100, since correlation ignores scale. At most 25,500, it is
      // exact in a float.
      grid[size_t(cy) * kGridWidth + size_t(cx)] = float(sum);
    }
  }
  return grid;
}

// Pearson correlation over the cells where both grids overlap; the loop bounds keep x - dx and y -
// dy inside b. With dx = 4, columns 4..31 of a meet columns 0..27 of b.
double ShiftedCorrelation(const Grid& a, const Grid& b, int32_t dx, int32_t dy) {
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int32_t y = std::max(0, dy); y < kGridHeight + std::min(0, dy); ++y) {
    for (int32_t x = std::max(0, dx); x < kGridWidth + std::min(0, dx); ++x) {
      const double p = a[size_t(y) * kGridWidth + size_t(x)];
      const double q = b[size_t(y - dy) * kGridWidth + size_t(x - dx)];
      n += 1;
      sa += p;
      sb += q;
      saa += p * p;
      sbb += q * q;
      sab += p * q;
    }
  }
  const double varA = saa - sa * sa / n, varB = sbb - sb * sb / n;
  if (varA > 1e-6 && varB > 1e-6) return (sab - sa * sb / n) / std::sqrt(varA * varB);
  // A practically flat overlap has no usable correlation and counts as full agreement, so a pair
  // with a uniform frame passes neither rule of IsSceneCut.
  return 1.0;
}

}  // namespace

// Ranges from 0 to 2, as a pixel that changes bin counts once where it left and once where it
// arrived: 20% of the pixels moving gives 0.4.
double HistogramDistance(const GrayThumbnail& grayA, const GrayThumbnail& grayB,
                         const ColorThumbnail* colorA, const ColorThumbnail* colorB) {
  const bool color = colorA != nullptr && colorB != nullptr;
  assert(!color || (colorA->size() == kColorSize && colorB->size() == kColorSize));
  assert(color || (grayA.size() == kGraySize && grayB.size() == kGraySize));
  const Histogram a = color ? ColorHistogram(*colorA) : GrayHistogram(grayA);
  const Histogram b = color ? ColorHistogram(*colorB) : GrayHistogram(grayB);
  double distance = 0.0;
  for (size_t k = 0; k < a.size(); ++k) distance += std::abs(a[k] - b[k]);
  return distance;
}

// Taking the best of 63 shifts, up to 40 pixels sideways and 30 vertically, keeps a pan within one
// shot from looking like a new picture.
double BlockCorrelation(const GrayThumbnail& a, const GrayThumbnail& b) {
  assert(a.size() == kGraySize && b.size() == kGraySize);
  const Grid gridA = BlockGrid(a), gridB = BlockGrid(b);
  double best = -1.0;
  for (int32_t dy = -3; dy <= 3; ++dy)
    for (int32_t dx = -4; dx <= 4; ++dx) best = std::max(best, ShiftedCorrelation(gridA, gridB, dx, dy));
  return best;
}

double LocalScoreLevel(const std::vector<double>& scores, int32_t i) {
  const int64_t n = int64_t(scores.size());
  std::vector<double> around;
  for (int64_t k = int64_t(i) - 3; k <= int64_t(i) + 3; ++k) {
    // Frame 0 has no pair, and the score being judged must not raise its own level.
    if (k >= 1 && k < n && k != i) around.push_back(scores[size_t(k)]);
  }
  if (around.empty()) return 0.0;
  std::sort(around.begin(), around.end());
  // The median, so a single other cut nearby hardly lifts the level. An even count takes the upper
  // middle, the fourth smallest of six.
  return around[around.size() / 2];
}

bool IsSceneCut(double score, double level, double histogram, double correlation) {
  if (score < 0.1) return false;
  if (histogram >= 0.4 && correlation < 0.8) return true;
  // Without histogram support the score must stand out from its surroundings: at level 0.05 it
  // needs 0.25, so steady fast motion does not pass.
  return correlation < 0.6 && score >= 0.15 && score >= 5.0 * std::max(0.01, level);
}

std::vector<uint8_t> DetectSceneCuts(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs) {
  std::vector<Shift> pairShifts;
  return DetectSceneCuts(grayThumbs, colorThumbs, pairShifts);
}

ScenePairs EmptyScenePairs(int32_t frames) {
  const size_t n = size_t(std::max(frames, 0));
  return {std::vector<Shift>(n), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
          std::vector<double>(n, 0.0)};
}

// Frame numbers are global while the lists start at frame offset, so they must reach back to the
// frame before the first pair. The slots of pairs must already exist up to end.
void MeasureScenePairs(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs, int32_t offset,
                       int32_t first, int32_t end, ScenePairs& pairs) {
  const bool useColor = colorThumbs.size() == grayThumbs.size();
  auto gray = [&](int32_t i) -> const GrayThumbnail& { return grayThumbs[size_t(i - offset)]; };
  auto color = [&](int32_t i) { return useColor ? &colorThumbs[size_t(i - offset)] : nullptr; };
  // Each body writes only the slots of its own pair.
  RunParallel(std::max(first, 1), end, [&](int32_t i) {
    const GrayThumbnail& previous = gray(i - 1);
    const GrayThumbnail& current = gray(i);
    const Shift shift = ShiftSearch(previous, current, kSceneCutShiftRadius);
    const size_t k = size_t(i);
    pairs.shifts[k] = shift;
    pairs.scores[k] = HeldMatch(previous, current, shift, kPairMargin);
    // The cheap confirmations only for likely cuts.
    if (pairs.scores[k] < 0.1) return;
    pairs.correlation[k] = BlockCorrelation(previous, current);
    pairs.histogram[k] = HistogramDistance(previous, current, color(i - 1), color(i));
  });
}

std::vector<uint8_t> DecideSceneCuts(const ScenePairs& pairs) {
  const int32_t n = int32_t(pairs.scores.size());
  std::vector<uint8_t> cuts(size_t(n), 0);
  for (int32_t i = 1; i < n; ++i) {
    const size_t k = size_t(i);
    // Must skip at least the pairs that MeasureScenePairs left unconfirmed: their correlation is
    // still 0, which would read as entirely different pictures.
    if (pairs.scores[k] < 0.1) continue;
    const double level = LocalScoreLevel(pairs.scores, i);
    cuts[k] = IsSceneCut(pairs.scores[k], level, pairs.histogram[k], pairs.correlation[k]) ? 1 : 0;
  }
  return cuts;
}

std::vector<uint8_t> DetectSceneCuts(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                                     std::vector<Shift>& pairShifts) {
  const int32_t n = int32_t(grayThumbs.size());
  if (n <= 1) {
    pairShifts.assign(size_t(n), Shift{});
    return std::vector<uint8_t>(size_t(n), 0);
  }
  ScenePairs pairs = EmptyScenePairs(n);
  MeasureScenePairs(grayThumbs, colorThumbs, 0, 1, n, pairs);
  // Deciding reads only the scores and confirmations and takes the frame count from the scores, so
  // the shifts can be handed over first.
  pairShifts = std::move(pairs.shifts);
  pairs.shifts.clear();
  return DecideSceneCuts(pairs);
}

}  // namespace speed
