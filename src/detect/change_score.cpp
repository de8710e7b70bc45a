#include "detect/change_score.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "detect/motion_model.h"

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

float MatchedAt(const std::vector<float>& padded, int32_t x, int32_t y) {
  return padded[size_t(y) * kPaddedWidth + size_t(x + kPad)];
}

double BlockDeviation(const HalfMap& a, int32_t x0, int32_t y0) {
  double sum = 0, sumSquares = 0;
  for (int32_t j = 0; j < kBlock; ++j) {
    for (int32_t i = 0; i < kBlock; ++i) {
      const double v = a[size_t(y0 + j) * kHalfWidth + size_t(x0 + i)];
      sum += v;
      sumSquares += v * v;
    }
  }
  const double mean = sum / 64.0;
  return std::sqrt(std::max(sumSquares / 64.0 - mean * mean, 0.0));
}

// Sums of |A - B'| over the block for the kLanes horizontal candidates starting at column
// laneStart of B' row by0; the order within each lane is rows, then columns. Each lane is an
// independent single-precision sum, so four-wide vector lanes give the same bits as a scalar
// loop.
#if defined(__GNUC__) && defined(__x86_64__)
#define VELMO_LANES_AVX2 1
// The same sums eight lanes at a time, for processors that have AVX2.
__attribute__((target("avx2"))) std::array<float, kLanes> LaneCostsAvx2(
    const HalfMap& a, const std::vector<float>& padded, int32_t x0, int32_t y0, int32_t by0,
    int32_t laneStart) {
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = &a[size_t(y0 + j) * kHalfWidth + size_t(x0)];
    const float* rowB = &padded[size_t(by0 + j) * kPaddedWidth + size_t(laneStart + kPad)];
    for (int32_t i = 0; i < kBlock; ++i) {
      const __m256 av = _mm256_set1_ps(rowA[i]);
      const float* c = rowB + i;
      s0 = _mm256_add_ps(s0, _mm256_and_ps(_mm256_sub_ps(av, _mm256_loadu_ps(c)), absMask));
      s1 = _mm256_add_ps(s1, _mm256_and_ps(_mm256_sub_ps(av, _mm256_loadu_ps(c + 8)), absMask));
    }
  }
  std::array<float, kLanes> sums;
  _mm256_storeu_ps(&sums[0], s0);
  _mm256_storeu_ps(&sums[8], s1);
  return sums;
}

// Initialised at load time, possibly before the run-time library has looked at the processor.
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

std::array<float, kLanes> LaneCosts(const HalfMap& a, const std::vector<float>& padded, int32_t x0,
                                    int32_t y0, int32_t by0, int32_t laneStart) {
#ifdef VELMO_LANES_AVX2
  if (kHasAvx2) return LaneCostsAvx2(a, padded, x0, y0, by0, laneStart);
#endif
  std::array<float, kLanes> sums{};
#if defined(__SSE2__) || defined(_M_X64)
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = &a[size_t(y0 + j) * kHalfWidth + size_t(x0)];
    const float* rowB = &padded[size_t(by0 + j) * kPaddedWidth + size_t(laneStart + kPad)];
    for (int32_t i = 0; i < kBlock; ++i) {
      const __m128 av = _mm_set1_ps(rowA[i]);
      const float* c = rowB + i;
      s0 = _mm_add_ps(s0, _mm_and_ps(_mm_sub_ps(av, _mm_loadu_ps(c)), absMask));
      s1 = _mm_add_ps(s1, _mm_and_ps(_mm_sub_ps(av, _mm_loadu_ps(c + 4)), absMask));
      s2 = _mm_add_ps(s2, _mm_and_ps(_mm_sub_ps(av, _mm_loadu_ps(c + 8)), absMask));
      s3 = _mm_add_ps(s3, _mm_and_ps(_mm_sub_ps(av, _mm_loadu_ps(c + 12)), absMask));
    }
  }
  _mm_storeu_ps(&sums[0], s0);
  _mm_storeu_ps(&sums[4], s1);
  _mm_storeu_ps(&sums[8], s2);
  _mm_storeu_ps(&sums[12], s3);
#else
  for (int32_t j = 0; j < kBlock; ++j) {
    const float* rowA = &a[size_t(y0 + j) * kHalfWidth + size_t(x0)];
    const float* rowB = &padded[size_t(by0 + j) * kPaddedWidth + size_t(laneStart + kPad)];
    for (int32_t i = 0; i < kBlock; ++i) {
      const float av = rowA[i];
      const float* candidates = rowB + i;
      for (int32_t k = 0; k < kLanes; ++k) sums[size_t(k)] += std::abs(av - candidates[k]);
    }
  }
#endif
  return sums;
}

struct BlockSearch {
  BlockMatch match;
  bool placed;  // some candidate lay inside B
};

BlockSearch SearchBlock(const HalfMap& a, const std::vector<float>& padded, int32_t x0, int32_t y0,
                        int32_t ex, int32_t ey) {
  BlockSearch out{{float(x0 + 4), float(y0 + 4), 0.0f, 0.0f}, false};
  const int32_t laneStart = x0 + ex - kSearchRadius;
  bool anyColumn = false;
  for (int32_t k = 0; k < kCandidates; ++k) {
    const int32_t bx = laneStart + k;
    anyColumn |= bx >= 0 && bx + kBlock <= kHalfWidth;
  }
  if (!anyColumn) return out;
  float best = 0.0f;
  for (int32_t dy = ey - kSearchRadius; dy <= ey + kSearchRadius; ++dy) {
    const int32_t by0 = y0 + dy;
    if (by0 < 0 || by0 + kBlock > kHalfHeight) continue;
    const std::array<float, kLanes> sums = LaneCosts(a, padded, x0, y0, by0, laneStart);
    for (int32_t k = 0; k < kCandidates; ++k) {
      const int32_t dx = ex - kSearchRadius + k;
      if (x0 + dx < 0 || x0 + dx + kBlock > kHalfWidth) continue;
      const float penalty = kDistancePenalty * float(std::abs(dx - ex) + std::abs(dy - ey));
      const float cost = sums[size_t(k)] + penalty;
      if (!out.placed || cost < best) {
        best = cost;
        out.match.dx = float(dx);
        out.match.dy = float(dy);
        out.placed = true;
      }
    }
  }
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
// position lies within the tolerance.
int32_t UnmatchedPixels(const HalfMap& a, const std::vector<float>& padded, int32_t x0, int32_t y0,
                        int32_t px, int32_t py) {
  int32_t count = 0;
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
  return count;
}

// The smallest unmatched fraction of the block under the models that can place it.
std::optional<double> BestFraction(const HalfMap& a, const std::vector<float>& padded,
                                   const BlockMatch& block, const std::vector<MotionModel>& models) {
  const int32_t x0 = int32_t(block.centreX) - 4, y0 = int32_t(block.centreY) - 4;
  std::optional<double> best;
  for (const MotionModel& m : models) {
    const auto px = PredictedPixels(m.tx + m.zoom * (block.centreX - 80.0f));
    const auto py = PredictedPixels(m.ty + m.zoom * (block.centreY - 45.0f));
    if (!px || !py) continue;
    if (x0 + *px < 1 || y0 + *py < 1 || x0 + *px + kBlock > kHalfWidth - 1 ||
        y0 + *py + kBlock > kHalfHeight - 1)
      continue;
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
    for (int32_t col = 0; col < kBlockColumns; ++col) {
      const int32_t x0 = kFirstBlockOffset + kBlock * col, y0 = kFirstBlockOffset + kBlock * row;
      const double deviation = BlockDeviation(a, x0, y0);
      const BlockSearch found = SearchBlock(a, padded, x0, y0, ex, ey);
      blocks.push_back(found.match);
      if (found.placed && deviation > kTextureThreshold) candidates.push_back(row * kBlockColumns + col);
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
