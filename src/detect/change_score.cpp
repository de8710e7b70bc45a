#include "detect/change_score.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include "common/cpu_features.h"
#if defined(VELMO_X86_DISPATCH)
#include <immintrin.h>
#endif

#include "detect/motion_model.h"

namespace speed {

namespace {

constexpr int32_t kBlock = 8;
constexpr int32_t kBlockColumns = 19;
constexpr int32_t kBlockRows = 10;
constexpr int32_t kFirstBlockOffset = 2;
constexpr int32_t kSearchRadius = 6;
constexpr float kDistancePenalty = 0.01f;
constexpr double kTextureThreshold = 2.5;
constexpr float kPixelTolerance = 24.0f;
// Beyond this, an expected shift places no block in B at all, so larger values give the same.
constexpr int32_t kExpectedLimit = 1000;

// Candidate positions of one block row are evaluated together: lane k holds the cost of
// dx = expectedX - 6 + k, each lane summing its own 64 differences in the fixed order.
constexpr int32_t kLanes = 16;
constexpr int32_t kCandidates = 2 * kSearchRadius + 1;  // 13
// B' is padded left and right so that all lanes of a row with at least one valid candidate
// read inside the buffer: lane starts lie within [-12, 152] then, the last read at +22.
constexpr int32_t kPad = 16;
constexpr int32_t kPaddedWidth = kHalfWidth + 2 * kPad;

struct Brightness {
  float gain;
  float offset;
};

// Gain and offset that map B's brightness onto A's over the whole map.
Brightness MatchBrightness(const HalfMap& a, const HalfMap& b) {
  double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0;
  for (size_t k = 0; k < kHalfSize; ++k) {
    const double p = a[k], q = b[k];
    sumA += p;
    sumB += q;
    sumAA += p * p;
    sumBB += q * q;
  }
  const double count = double(kHalfSize);
  const double meanA = sumA / count, meanB = sumB / count;
  const double varA = sumAA / count - meanA * meanA, varB = sumBB / count - meanB * meanB;
  const double gain = varB > 1.0 ? std::sqrt(std::max(varA, 0.0) / varB) : 1.0;
  return {float(gain), float(meanA - gain * meanB)};
}

// B' = gain * B + offset, evaluated in float, with kPad columns of zeros on either side.
std::vector<float> MatchedPadded(const HalfMap& b, Brightness m) {
  std::vector<float> out(size_t(kPaddedWidth) * kHalfHeight, 0.0f);
  for (int32_t y = 0; y < kHalfHeight; ++y) {
    const float* src = &b[size_t(y) * kHalfWidth];
    float* dst = &out[size_t(y) * kPaddedWidth + kPad];
    for (int32_t x = 0; x < kHalfWidth; ++x) dst[x] = m.gain * src[x] + m.offset;
  }
  return out;
}

[[maybe_unused]] float MatchedAt(const std::vector<float>& padded, int32_t x, int32_t y) {
  return padded[size_t(y) * kPaddedWidth + size_t(x + kPad)];
}

// Standard deviation of every block of the block row starting at row y0 of A. Each block's
// sums run in the order a block alone would take (rows, then columns); interleaving the
// blocks only keeps more independent sums in flight.
std::array<double, kBlockColumns> RowDeviations(const HalfMap& a, int32_t y0) {
  std::array<double, kBlockColumns> sum{}, sumSquares{};
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* row = &a[size_t(y0 + j) * kHalfWidth + kFirstBlockOffset];
    for (int32_t i = 0; i < kBlock; ++i) {
      for (int32_t col = 0; col < kBlockColumns; ++col) {
        const double v = row[kBlock * col + i];
        sum[size_t(col)] += v;
        sumSquares[size_t(col)] += v * v;
      }
    }
  }
  std::array<double, kBlockColumns> deviation;
  for (size_t col = 0; col < deviation.size(); ++col) {
    const double mean = sum[col] / 64.0;
    deviation[col] = std::sqrt(std::max(sumSquares[col] / 64.0 - mean * mean, 0.0));
  }
  return deviation;
}

// Sums of |A - B'| over the block at (x0, y0) of A for the kLanes horizontal candidates of
// several candidate rows at once: rows[r] points at B' (laneStart, by0 of row r), sums[r]
// receives lane k = the cost of column laneStart + k. The order within each lane is rows, then
// columns. Each lane of each row is an independent single-precision sum, so vector lanes and
// interleaved rows give the same bits as a scalar loop; the rows only keep more sums in
// flight at once.
using LaneSums = std::array<float, kLanes>;

#if defined(VELMO_X86_DISPATCH)
constexpr int32_t kAvx2Rows = 4;

// Adds |a - c[0..8)| lane by lane to sum.
__attribute__((target("avx2"))) inline __m256 AddAbsDiff(__m256 sum, __m256 a, const float* c,
                                                         __m256 absMask) {
  return _mm256_add_ps(sum, _mm256_and_ps(_mm256_sub_ps(a, _mm256_loadu_ps(c)), absMask));
}

// Four candidate rows, eight lanes at a time, for processors that have AVX2; the eight sums
// are spelled out so that they stay in registers.
__attribute__((target("avx2"))) void LaneCostsAvx2(const float* blockA, const float* const* rows,
                                                   LaneSums* sums) {
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 s00 = _mm256_setzero_ps(), s01 = s00, s10 = s00, s11 = s00;
  __m256 s20 = s00, s21 = s00, s30 = s00, s31 = s00;
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = blockA + size_t(j) * kHalfWidth;
    const size_t offset = size_t(j) * kPaddedWidth;
    const float *r0 = rows[0] + offset, *r1 = rows[1] + offset, *r2 = rows[2] + offset, *r3 = rows[3] + offset;
    for (int32_t i = 0; i < kBlock; ++i) {
      const __m256 av = _mm256_set1_ps(rowA[i]);
      s00 = AddAbsDiff(s00, av, r0 + i, absMask);
      s01 = AddAbsDiff(s01, av, r0 + i + 8, absMask);
      s10 = AddAbsDiff(s10, av, r1 + i, absMask);
      s11 = AddAbsDiff(s11, av, r1 + i + 8, absMask);
      s20 = AddAbsDiff(s20, av, r2 + i, absMask);
      s21 = AddAbsDiff(s21, av, r2 + i + 8, absMask);
      s30 = AddAbsDiff(s30, av, r3 + i, absMask);
      s31 = AddAbsDiff(s31, av, r3 + i + 8, absMask);
    }
  }
  _mm256_storeu_ps(&sums[0][0], s00);
  _mm256_storeu_ps(&sums[0][8], s01);
  _mm256_storeu_ps(&sums[1][0], s10);
  _mm256_storeu_ps(&sums[1][8], s11);
  _mm256_storeu_ps(&sums[2][0], s20);
  _mm256_storeu_ps(&sums[2][8], s21);
  _mm256_storeu_ps(&sums[3][0], s30);
  _mm256_storeu_ps(&sums[3][8], s31);
}
#endif

#if defined(__SSE2__) || defined(_M_X64)
constexpr int32_t kSseRows = 2;

// Adds |a - c[0..4)| lane by lane to sum.
inline __m128 AddAbsDiff(__m128 sum, __m128 a, const float* c, __m128 absMask) {
  return _mm_add_ps(sum, _mm_and_ps(_mm_sub_ps(a, _mm_loadu_ps(c)), absMask));
}

// Two candidate rows, four lanes at a time; the eight sums spelled out as above.
void LaneCostsSse(const float* blockA, const float* const* rows, LaneSums* sums) {
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 s00 = _mm_setzero_ps(), s01 = s00, s02 = s00, s03 = s00;
  __m128 s10 = s00, s11 = s00, s12 = s00, s13 = s00;
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = blockA + size_t(j) * kHalfWidth;
    const size_t offset = size_t(j) * kPaddedWidth;
    const float *r0 = rows[0] + offset, *r1 = rows[1] + offset;
    for (int32_t i = 0; i < kBlock; ++i) {
      const __m128 av = _mm_set1_ps(rowA[i]);
      s00 = AddAbsDiff(s00, av, r0 + i, absMask);
      s01 = AddAbsDiff(s01, av, r0 + i + 4, absMask);
      s02 = AddAbsDiff(s02, av, r0 + i + 8, absMask);
      s03 = AddAbsDiff(s03, av, r0 + i + 12, absMask);
      s10 = AddAbsDiff(s10, av, r1 + i, absMask);
      s11 = AddAbsDiff(s11, av, r1 + i + 4, absMask);
      s12 = AddAbsDiff(s12, av, r1 + i + 8, absMask);
      s13 = AddAbsDiff(s13, av, r1 + i + 12, absMask);
    }
  }
  _mm_storeu_ps(&sums[0][0], s00);
  _mm_storeu_ps(&sums[0][4], s01);
  _mm_storeu_ps(&sums[0][8], s02);
  _mm_storeu_ps(&sums[0][12], s03);
  _mm_storeu_ps(&sums[1][0], s10);
  _mm_storeu_ps(&sums[1][4], s11);
  _mm_storeu_ps(&sums[1][8], s12);
  _mm_storeu_ps(&sums[1][12], s13);
}
#endif

// One candidate row, one lane at a time.
void LaneCostsScalar(const float* blockA, const float* row, LaneSums& sums) {
  sums.fill(0.0f);
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = blockA + size_t(j) * kHalfWidth;
    const float* rowB = row + size_t(j) * kPaddedWidth;
    for (int32_t i = 0; i < kBlock; ++i) {
      const float av = rowA[i];
      for (int32_t k = 0; k < kLanes; ++k) sums[size_t(k)] += std::abs(av - rowB[i + k]);
    }
  }
}

// Lane sums of count candidate rows (count <= kCandidates), in groups as wide as the
// processor allows; a short last group repeats its last row and drops the copies.
void LaneCosts(const float* blockA, const float* const* rows, int32_t count, LaneSums* sums) {
  int32_t group = 1;
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx2)) group = kAvx2Rows;
#endif
#if defined(__SSE2__) || defined(_M_X64)
  if (group == 1) group = kSseRows;
#endif
  for (int32_t first = 0; first < count; first += group) {
    const float* groupRows[kCandidates];
    LaneSums groupSums[kCandidates];
    for (int32_t r = 0; r < group; ++r) groupRows[r] = rows[std::min(first + r, count - 1)];
#if defined(VELMO_X86_DISPATCH)
    if (group == kAvx2Rows) LaneCostsAvx2(blockA, groupRows, groupSums);
#endif
#if defined(__SSE2__) || defined(_M_X64)
    if (group == kSseRows) LaneCostsSse(blockA, groupRows, groupSums);
#endif
    if (group == 1) LaneCostsScalar(blockA, groupRows[0], groupSums[0]);
    for (int32_t r = 0; r < group && first + r < count; ++r) sums[first + r] = groupSums[r];
  }
}

// kDistancePenalty * n for the candidate distances n = 0 .. 24, as the search adds them.
const std::array<float, 2 * kCandidates - 1> kPenalties = [] {
  std::array<float, 2 * kCandidates - 1> p{};
  for (int32_t n = 0; n < int32_t(p.size()); ++n) p[size_t(n)] = kDistancePenalty * float(n);
  return p;
}();

struct BlockSearch {
  BlockMatch match;
  bool placed;  // some candidate lay inside B
};

BlockSearch SearchBlock(const HalfMap& a, const std::vector<float>& padded, int32_t x0, int32_t y0,
                        int32_t ex, int32_t ey) {
  BlockSearch out{{float(x0 + 4), float(y0 + 4), 0.0f, 0.0f}, false};
  const int32_t laneStart = x0 + ex - kSearchRadius;
  // The lanes whose block lies inside B: one contiguous range of candidates.
  const int32_t firstLane = std::max(0, -laneStart);
  const int32_t endLane = std::min(kCandidates, kHalfWidth - kBlock - laneStart + 1);
  if (firstLane >= endLane) return out;
  const float* rows[kCandidates];
  int32_t rowDy[kCandidates];
  int32_t count = 0;
  for (int32_t dy = ey - kSearchRadius; dy <= ey + kSearchRadius; ++dy) {
    const int32_t by0 = y0 + dy;
    if (by0 < 0 || by0 + kBlock > kHalfHeight) continue;
    rows[count] = &padded[size_t(by0) * kPaddedWidth + size_t(laneStart + kPad)];
    rowDy[count++] = dy;
  }
  LaneSums sums[kCandidates];
  LaneCosts(&a[size_t(y0) * kHalfWidth + size_t(x0)], rows, count, sums);
  if (count == 0) return out;
  // The first candidate in scan order (rows, then lanes) that no later one undercuts.
  const auto costAt = [&](int32_t r, int32_t k) {
    return sums[r][size_t(k)] + kPenalties[size_t(std::abs(k - kSearchRadius) + std::abs(rowDy[r] - ey))];
  };
  float best = costAt(0, firstLane);
  int32_t bestRow = 0, bestLane = firstLane;
  for (int32_t r = 0; r < count; ++r) {
    for (int32_t k = firstLane; k < endLane; ++k) {
      const float cost = costAt(r, k);
      if (cost < best) {
        best = cost;
        bestRow = r;
        bestLane = k;
      }
    }
  }
  out.match.dx = float(ex - kSearchRadius + bestLane);
  out.match.dy = float(rowDy[bestRow]);
  out.placed = true;
  return out;
}

// Displacement a model predicts for a block, rounded half away from zero; none when it is far
// outside any placement (and could not be held in an integer).
std::optional<int32_t> PredictedPixels(float value) {
  const float rounded = std::round(value);
  if (!(std::abs(rounded) < 1e6f)) return std::nullopt;
  return int32_t(rounded);
}

// Pixels of the block for which no B' pixel in the 3 x 3 neighbourhood of the displaced
// position lies within the tolerance. Each comparison is the same single-precision
// subtraction and test however many pixels are compared at once.
int32_t UnmatchedPixels(const HalfMap& a, const std::vector<float>& padded, int32_t x0, int32_t y0,
                        int32_t px, int32_t py) {
  int32_t count = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 tolerance = _mm_set1_ps(kPixelTolerance);
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = &a[size_t(y0 + j) * kHalfWidth + size_t(x0)];
    const __m128 a0 = _mm_loadu_ps(rowA), a1 = _mm_loadu_ps(rowA + 4);
    __m128 matched0 = _mm_setzero_ps(), matched1 = _mm_setzero_ps();
    // The centre row of the neighbourhood first: once every pixel matched, the others can
    // change nothing.
    for (int32_t nj : {0, -1, 1}) {
      if (nj != 0 && (_mm_movemask_ps(matched0) & _mm_movemask_ps(matched1)) == 0xF) break;
      const float* rowB = &padded[size_t(y0 + py + j + nj) * kPaddedWidth + size_t(x0 + px + kPad)];
      for (int32_t ni = -1; ni <= 1; ++ni) {
        // Not above the tolerance (a NaN difference counts as matched, as in the scalar test).
        const __m128 d0 = _mm_and_ps(_mm_sub_ps(a0, _mm_loadu_ps(rowB + ni)), absMask);
        const __m128 d1 = _mm_and_ps(_mm_sub_ps(a1, _mm_loadu_ps(rowB + ni + 4)), absMask);
        matched0 = _mm_or_ps(matched0, _mm_cmpngt_ps(d0, tolerance));
        matched1 = _mm_or_ps(matched1, _mm_cmpngt_ps(d1, tolerance));
      }
    }
    // Unmatched pixels of the row: the clear bits of the two four-bit masks.
    static constexpr int8_t kClearBits[16] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};
    count += kClearBits[_mm_movemask_ps(matched0)] + kClearBits[_mm_movemask_ps(matched1)];
  }
#else
  for (int32_t j = 0; j < kBlock; ++j) {
    for (int32_t i = 0; i < kBlock; ++i) {
      const float av = a[size_t(y0 + j) * kHalfWidth + size_t(x0 + i)];
      bool matched = false;
      for (int32_t nj = -1; nj <= 1 && !matched; ++nj) {
        const int32_t y = y0 + py + j + nj, x = x0 + px + i;
        matched = !(std::abs(av - MatchedAt(padded, x - 1, y)) > kPixelTolerance) ||
                  !(std::abs(av - MatchedAt(padded, x, y)) > kPixelTolerance) ||
                  !(std::abs(av - MatchedAt(padded, x + 1, y)) > kPixelTolerance);
      }
      count += !matched;
    }
  }
#endif
  return count;
}

// The smallest unmatched fraction of the block under the models that can place it.
std::optional<double> BestFraction(const HalfMap& a, const std::vector<float>& padded,
                                   const BlockMatch& block, const std::vector<MotionModel>& models) {
  const int32_t x0 = int32_t(block.centreX) - 4, y0 = int32_t(block.centreY) - 4;
  std::optional<double> best;
  // Models often place the block at the same pixels; a placement is counted once.
  std::array<std::array<int32_t, 2>, 8> counted;
  size_t countedSize = 0;
  for (const MotionModel& m : models) {
    const auto px = PredictedPixels(m.tx + m.zoom * (block.centreX - 80.0f));
    const auto py = PredictedPixels(m.ty + m.zoom * (block.centreY - 45.0f));
    if (!px || !py) continue;
    if (x0 + *px < 1 || y0 + *py < 1 || x0 + *px + kBlock > kHalfWidth - 1 ||
        y0 + *py + kBlock > kHalfHeight - 1)
      continue;
    const std::array<int32_t, 2> placement{*px, *py};
    if (std::find(counted.begin(), counted.begin() + countedSize, placement) != counted.begin() + countedSize)
      continue;
    if (countedSize < counted.size()) counted[countedSize++] = placement;
    const double fraction = double(UnmatchedPixels(a, padded, x0, y0, *px, *py)) / 64.0;
    best = best ? std::min(*best, fraction) : fraction;
  }
  return best;
}

double CentreWeight(const BlockMatch& block) {
  const double r = std::max(std::abs(double(block.centreX) - 80.0) / 80.0,
                            std::abs(double(block.centreY) - 45.0) / 45.0);
  return 1.0 - 0.8 * (r * r);
}

// The camera's motion, a second large motion when enough blocks follow it, no motion, and the
// expected shift, in that order.
std::vector<MotionModel> Models(const std::vector<BlockMatch>& blocks,
                                const std::vector<int32_t>& candidates, int32_t ex, int32_t ey) {
  std::vector<MotionModel> models;
  MotionModel first;
  std::vector<int32_t> firstInliers;
  if (RansacMotionModel(blocks, candidates, first, firstInliers)) {
    models.push_back(first);
    std::vector<int32_t> rest;
    for (int32_t c : candidates) {
      if (!std::binary_search(firstInliers.begin(), firstInliers.end(), c)) rest.push_back(c);
    }
    MotionModel second;
    std::vector<int32_t> secondInliers;
    const size_t needed = std::max<size_t>(4, candidates.size() / 12);
    if (RansacMotionModel(blocks, rest, second, secondInliers) && secondInliers.size() >= needed)
      models.push_back(second);
  }
  models.push_back({0.0f, 0.0f, 0.0f});
  models.push_back({float(ex), float(ey), 0.0f});
  return models;
}

}  // namespace

HalfMap MakeHalfMap(const GrayThumbnail& gray) {
  assert(gray.size() == kGraySize);
  HalfMap half(kHalfSize);
  for (int32_t y = 0; y < kHalfHeight; ++y) {
    const uint8_t* top = &gray[size_t(2 * y) * kGrayWidth];
    const uint8_t* bottom = top + kGrayWidth;
    for (int32_t x = 0; x < kHalfWidth; ++x) {
      const int32_t sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
      half[size_t(y) * kHalfWidth + size_t(x)] = float(sum) * 0.25f;
    }
  }
  return half;
}

double ChangeScore(const HalfMap& a, const HalfMap& b, int32_t expectedX, int32_t expectedY) {
  assert(a.size() == kHalfSize && b.size() == kHalfSize);
  const int32_t ex = std::clamp(expectedX, -kExpectedLimit, kExpectedLimit);
  const int32_t ey = std::clamp(expectedY, -kExpectedLimit, kExpectedLimit);
  const std::vector<float> padded = MatchedPadded(b, MatchBrightness(a, b));

  std::vector<BlockMatch> blocks;
  blocks.reserve(kBlockColumns * kBlockRows);
  std::vector<int32_t> candidates;
  for (int32_t row = 0; row < kBlockRows; ++row) {
    const int32_t y0 = kFirstBlockOffset + kBlock * row;
    const std::array<double, kBlockColumns> deviation = RowDeviations(a, y0);
    for (int32_t col = 0; col < kBlockColumns; ++col) {
      const int32_t x0 = kFirstBlockOffset + kBlock * col;
      const BlockSearch found = SearchBlock(a, padded, x0, y0, ex, ey);
      blocks.push_back(found.match);
      if (found.placed && deviation[size_t(col)] > kTextureThreshold) candidates.push_back(row * kBlockColumns + col);
    }
  }

  const std::vector<MotionModel> models = Models(blocks, candidates, ex, ey);
  double weighted = 0.0, totalWeight = 0.0;
  for (const BlockMatch& block : blocks) {
    const double weight = CentreWeight(block);
    totalWeight += weight;
    if (const auto best = BestFraction(a, padded, block, models))
      weighted += std::min(2.0 * *best, 1.0) * weight;
  }
  return weighted / totalWeight;
}

}  // namespace speed
