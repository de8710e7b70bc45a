#include "detect/motion_model.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace speed {

namespace {

constexpr float kCentreX = 80.0f;
constexpr float kCentreY = 45.0f;
constexpr int32_t kTrials = 64;

// The generator of Numerical Recipes; its seed is the same on every call, so the same
// blocks always give the same model.
class SampleGenerator {
 public:
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }

 private:
  uint32_t state_ = 12345u;
};

// The largest double s for which float(sqrt(s)) <= 1.5f. Both the square root and the
// rounding to float never decrease, so the test holds exactly for the sums up to it.
double InlierThreshold() {
  const auto holds = [](double s) { return float(std::sqrt(s)) <= 1.5f; };
  uint64_t low, high;  // bit patterns of positive doubles order like their values
  const double lowValue = 2.25, highValue = 2.5;
  std::memcpy(&low, &lowValue, sizeof low);
  std::memcpy(&high, &highValue, sizeof high);
  while (high - low > 1) {
    const uint64_t mid = low + (high - low) / 2;
    double s;
    std::memcpy(&s, &mid, sizeof s);
    (holds(s) ? low : high) = mid;
  }
  double s;
  std::memcpy(&s, &low, sizeof s);
  return s;
}

const double kInlierThreshold = InlierThreshold();

}  // namespace

bool IsInlier(const BlockMatch& block, const MotionModel& model) {
  const float px = model.tx + model.zoom * (block.centreX - kCentreX);
  const float py = model.ty + model.zoom * (block.centreY - kCentreY);
  // The single-precision hypotenuse as it is evaluated: the squares summed in double, its
  // square root rounded to float; infinite or NaN differences are never inliers.
  const double x = double(block.dx - px), y = double(block.dy - py);
  return x * x + y * y <= kInlierThreshold;
}

bool FitMotionModel(const std::vector<BlockMatch>& blocks, const std::vector<int32_t>& indices,
                    MotionModel& model) {
  double n = 0, sdx = 0, sdy = 0, sex = 0, sey = 0, see = 0, sde = 0;
  for (int32_t index : indices) {
    assert(index >= 0 && size_t(index) < blocks.size());
    const BlockMatch& b = blocks[size_t(index)];
    const double ex = double(b.centreX) - 80.0, ey = double(b.centreY) - 45.0;
    const double dx = b.dx, dy = b.dy;
    n += 1;
    sdx += dx;
    sdy += dy;
    sex += ex;
    sey += ey;
    see += ex * ex + ey * ey;
    sde += dx * ex + dy * ey;
  }
  // Cramer's rule on the normal equations, each determinant expanded along its first row.
  const double d = n * (n * see - sey * sey) - n * sex * sex;
  if (std::abs(d) < 1e-9) return false;
  const double tx = (sdx * (n * see - sey * sey) + sex * (sdy * sey - n * sde)) / d;
  const double ty = (n * (sdy * see - sey * sde) + sdx * sey * sex - sex * sex * sdy) / d;
  const double zoom = (n * (n * sde - sdy * sey) - n * sdx * sex) / d;
  model = {float(tx), float(ty), float(zoom)};
  return std::abs(model.zoom) < 0.5f;
}

bool RansacMotionModel(const std::vector<BlockMatch>& blocks, const std::vector<int32_t>& candidates,
                       MotionModel& model, std::vector<int32_t>& inliers) {
  inliers.clear();
  const size_t k = candidates.size();
  if (k < 3) return false;
  SampleGenerator generator;
  std::vector<int32_t> trialInliers;
  trialInliers.reserve(k);
  for (int32_t trial = 0; trial < kTrials; ++trial) {
    const int32_t first = candidates[(generator.Next() >> 8) % k];
    const int32_t second = candidates[(generator.Next() >> 8) % k];
    if (first == second) continue;
    MotionModel trialModel;
    if (!FitMotionModel(blocks, {first, second}, trialModel)) {
      const BlockMatch& b = blocks[size_t(first)];
      trialModel = {b.dx, b.dy, 0.0f};
    }
    trialInliers.clear();
    for (int32_t c : candidates) {
      if (IsInlier(blocks[size_t(c)], trialModel)) trialInliers.push_back(c);
    }
    if (trialInliers.size() > inliers.size()) {
      inliers = trialInliers;
      model = trialModel;
    }
  }
  if (inliers.size() < 3) {
    inliers.clear();
    return false;
  }
  MotionModel refit;
  if (FitMotionModel(blocks, inliers, refit)) model = refit;
  return true;
}

}  // namespace speed
