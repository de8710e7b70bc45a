#include "detect/aligned_residual.h"

#include <algorithm>
#include <cmath>

namespace speed {

namespace {

// Three fit steps, sampling every 4th pixel both ways (the residual itself uses every pixel):
// on the labelled clips a 4th step or every 3rd pixel changed no answer, every 6th pixel did.
constexpr int32_t kFitIterations = 3;
constexpr int32_t kFitStep = 4;
// Below this change of the motion (pixels at the overlap's corners) the fit has settled.
constexpr double kSettled = 0.005;
// A motion that moves no corner by more than this is taken as none: the residual then needs no
// resampling, which is the common case of a still camera.
constexpr double kNoMotion = 0.02;
// Neighbours that differ by under a quarter of a gray level per pixel where they overlap are
// the same picture on a still camera, and the fit is skipped: held frames of the labelled
// still shots differ by 0.00 to 0.05, held frames under shake by 0.50 to 4.05, under a pan by
// 0.84 and more, under zoom by 2.4 and more.
constexpr double kStillMeanResidual = 0.25;
constexpr int32_t kRim = 4;            // warped samples this close to the overlap's edge are clamped
// Samples whose residual exceeds max(6, 3 x the median) are left out of the next fit step, so
// that the drawing that changed (20 to 200 levels off) does not pull the camera fit.
constexpr double kOutlierFloor = 6.0;
constexpr double kOutlierMedians = 3.0;
// A fit step that moves further than this is not a camera move between neighbouring frames
// (after the whole-pixel shift the labelled pans and shakes leave under 1.5 pixels, and zooms
// of up to 1.008 a frame a linear part under 0.01).
constexpr double kMaxSubpixel = 3.0;
constexpr double kMaxLinear = 0.05;

// One thumbnail's overlap with its neighbour, read in place; gradients are central
// differences taken where they are needed.
class Plane {
 public:
  Plane(const GrayThumbnail& image, int32_t x0, int32_t y0, int32_t width, int32_t height)
      : origin_(image.data() + size_t(y0) * kGrayWidth + size_t(x0)), width_(width), height_(height) {}

  struct Sample {
    double value, gx, gy;
  };

  double ValueAt(int32_t x, int32_t y) const { return origin_[size_t(y) * kGrayWidth + size_t(x)]; }
  uint8_t ByteAt(int32_t x, int32_t y) const { return origin_[size_t(y) * kGrayWidth + size_t(x)]; }

  // Bilinear sample of the value and its gradient at (x, y), clamped to the plane.
  Sample At(double x, double y) const {
    x = std::clamp(x, 0.0, double(width_) - 1.001);
    y = std::clamp(y, 0.0, double(height_) - 1.001);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const double fx = x - x0, fy = y - y0;
    Sample s{0.0, 0.0, 0.0};
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    if (x0 >= 1 && x0 + 2 < width_ && y0 >= 1 && y0 + 2 < height_) {
      // Away from the edges every neighbour exists: the same sums without the bounds.
      for (int32_t k = 0; k < 4; ++k) {
        const uint8_t* q = origin_ + size_t(y0 + (k >> 1)) * kGrayWidth + size_t(x0 + (k & 1));
        s.value += weights[k] * double(q[0]);
        s.gx += weights[k] * (double(q[1]) - double(q[-1])) * 0.5;
        s.gy += weights[k] * (double(q[kGrayWidth]) - double(q[-kGrayWidth])) * 0.5;
      }
      return s;
    }
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t px = x0 + (k & 1), py = y0 + (k >> 1);
      const int32_t xl = std::max(px - 1, 0), xr = std::min(px + 1, width_ - 1);
      const int32_t yu = std::max(py - 1, 0), yd = std::min(py + 1, height_ - 1);
      s.value += weights[k] * ValueAt(px, py);
      s.gx += weights[k] * (ValueAt(xr, py) - ValueAt(xl, py)) / std::max(xr - xl, 1);
      s.gy += weights[k] * (ValueAt(px, yd) - ValueAt(px, yu)) / std::max(yd - yu, 1);
    }
    return s;
  }

  // A whole-pixel offset and bilinear weights shared by the pixels of one block.
  struct Tile {
    int32_t dx, dy;
    float w00, w01, w10, w11;
    float At(const Plane& p, int32_t x, int32_t y) const {
      return Inside(p, std::clamp(x + dx, 0, p.width_ - 2) - dx, std::clamp(y + dy, 0, p.height_ - 2) - dy);
    }
    // The same where the plane holds all four samples.
    float Inside(const Plane& p, int32_t x, int32_t y) const {
      const uint8_t* q = p.origin_ + ptrdiff_t(y + dy) * kGrayWidth + ptrdiff_t(x + dx);
      return w00 * q[0] + w01 * q[1] + w10 * q[kGrayWidth] + w11 * q[kGrayWidth + 1];
    }
  };
  const uint8_t* Row(int32_t y) const { return origin_ + ptrdiff_t(y) * kGrayWidth; }

  // Whether the tile's samples for pixels [x0, x1) x [y0, y1) all lie on the plane.
  bool Holds(const Tile& t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return x0 + t.dx >= 0 && x1 - 1 + t.dx <= width_ - 2 && y0 + t.dy >= 0 && y1 - 1 + t.dy <= height_ - 2;
  }

  Tile TileAt(double ux, double uy) const {
    const double fx = std::floor(ux), fy = std::floor(uy);
    const float ax = float(ux - fx), ay = float(uy - fy);
    return {int32_t(fx), int32_t(fy), (1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
  }

  // Bilinear sample of the value alone.
  double ValueAt(double x, double y) const {
    x = std::clamp(x, 0.0, double(width_) - 1.001);
    y = std::clamp(y, 0.0, double(height_) - 1.001);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const double fx = x - x0, fy = y - y0;
    return (ValueAt(x0, y0) * (1 - fx) + ValueAt(x0 + 1, y0) * fx) * (1 - fy) +
           (ValueAt(x0, y0 + 1) * (1 - fx) + ValueAt(x0 + 1, y0 + 1) * fx) * fy;
  }

 private:
  const uint8_t* origin_;
  int32_t width_, height_;
};

struct Overlap {
  int32_t ax, ay, bx, by, width, height;
};

Overlap OverlapOf(Shift s) {
  const int32_t ax = std::max(0, -s.dx), ay = std::max(0, -s.dy);
  return {ax, ay, ax + s.dx, ay + s.dy, kGrayWidth - std::abs(s.dx), kGrayHeight - std::abs(s.dy)};
}

// Solves the symmetric system m x = r in place by Gaussian elimination with partial pivoting;
// false when it is singular.
template <size_t N>
bool Solve(std::array<std::array<double, N>, N>& m, std::array<double, N>& r) {
  for (size_t c = 0; c < N; ++c) {
    size_t pivot = c;
    for (size_t k = c + 1; k < N; ++k)
      if (std::abs(m[k][c]) > std::abs(m[pivot][c])) pivot = k;
    if (!(std::abs(m[pivot][c]) > 1e-9)) return false;
    std::swap(m[c], m[pivot]);
    std::swap(r[c], r[pivot]);
    for (size_t k = c + 1; k < N; ++k) {
      const double f = m[k][c] / m[c][c];
      for (size_t j = c; j < N; ++j) m[k][j] -= f * m[c][j];
      r[k] -= f * r[c];
    }
  }
  for (size_t c = N; c-- > 0;) {
    for (size_t j = c + 1; j < N; ++j) r[c] -= m[c][j] * r[j];
    r[c] /= m[c][c];
  }
  return true;
}

// a and b sampled under the symmetric warp: a is moved by half the motion, b by the other half,
// so that both are resampled alike and the interpolation's blur cancels in the difference.
class SymmetricWarp {
 public:
  SymmetricWarp(const Plane& a, const Plane& b, const Overlap& o) : a_(a), b_(b), cx_((o.width - 1) / 2.0), cy_((o.height - 1) / 2.0) {}

  struct Pair {
    Plane::Sample a, b;
    double xc, yc;
  };

  // Largest displacement the motion gives at the overlap's corners.
  double Reach(const std::array<double, 6>& p) const {
    double reach = 0.0;
    for (double xc : {-cx_, cx_})
      for (double yc : {-cy_, cy_})
        reach = std::max({reach, std::abs(p[0] + p[2] * xc + p[3] * yc), std::abs(p[1] + p[4] * xc + p[5] * yc)});
    return reach;
  }

  // The two values alone: a then b.
  std::array<double, 2> ValuesAt(int32_t x, int32_t y, const std::array<double, 6>& p) const {
    const double xc = x - cx_, yc = y - cy_;
    const double ux = 0.5 * (p[0] + p[2] * xc + p[3] * yc);
    const double uy = 0.5 * (p[1] + p[4] * xc + p[5] * yc);
    return {a_.ValueAt(x + ux, y + uy), b_.ValueAt(x - ux, y - uy)};
  }

  Pair At(int32_t x, int32_t y, const std::array<double, 6>& p) const {
    const double xc = x - cx_, yc = y - cy_;
    const double ux = 0.5 * (p[0] + p[2] * xc + p[3] * yc);
    const double uy = 0.5 * (p[1] + p[4] * xc + p[5] * yc);
    return {a_.At(x + ux, y + uy), b_.At(x - ux, y - uy), xc, yc};
  }

 private:
  const Plane& a_;
  const Plane& b_;
  double cx_, cy_;
};

double Median(std::vector<float> values) {
  if (values.empty()) return 0.0;
  const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// One Gauss-Newton step of the motion, gain and offset over the fit samples, with weights from
// the previous step's residuals.
// Where the whole-pixel shift moved the picture, samples that the unmoved picture explains (a
// layer fixed to the screen) take no part: they would pull the camera's fit towards no move.
bool FitStep(const SymmetricWarp& warp, const Overlap& o, const Plane& aScreen, const Plane& b,
             const std::vector<float>& lastResidual, double limit, PairFit& fit) {
  const bool moved = o.ax != o.bx || o.ay != o.by;
  std::array<std::array<double, 8>, 8> m{};
  std::array<double, 8> r{};
  size_t k = 0;
  for (int32_t y = kRim; y < o.height - kRim; y += kFitStep) {
    for (int32_t x = kRim; x < o.width - kRim; x += kFitStep, ++k) {
      if (!lastResidual.empty() && lastResidual[k] >= limit) continue;
      if (moved && std::abs(b.ValueAt(x, y) - (fit.gain * aScreen.ValueAt(x, y) + fit.offset)) < kOutlierFloor) continue;
      const SymmetricWarp::Pair s = warp.At(x, y, fit.motion);
      const double gx = 0.5 * (fit.gain * s.a.gx + s.b.gx), gy = 0.5 * (fit.gain * s.a.gy + s.b.gy);
      const double row[8] = {gx, gy, gx * s.xc, gx * s.yc, gy * s.xc, gy * s.yc, s.a.value, 1.0};
      for (size_t i = 0; i < 8; ++i) {
        for (size_t j = i; j < 8; ++j) m[i][j] += row[i] * row[j];
        r[i] += row[i] * s.b.value;
      }
    }
  }
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < i; ++j) m[i][j] = m[j][i];
  if (!Solve(m, r)) return false;
  std::array<double, 6> motion = fit.motion;
  for (size_t i = 0; i < 6; ++i) motion[i] += r[i];
  const bool sane = std::abs(motion[0]) <= kMaxSubpixel && std::abs(motion[1]) <= kMaxSubpixel &&
                    std::all_of(motion.begin() + 2, motion.end(), [](double v) { return std::abs(v) <= kMaxLinear; }) &&
                    std::isfinite(r[6]) && std::isfinite(r[7]);
  if (!sane) return false;
  fit.motion = motion;
  fit.gain = r[6];
  fit.offset = r[7];
  return true;
}

std::vector<float> FitResiduals(const SymmetricWarp& warp, const Overlap& o, const PairFit& fit) {
  std::vector<float> residual;
  for (int32_t y = kRim; y < o.height - kRim; y += kFitStep) {
    for (int32_t x = kRim; x < o.width - kRim; x += kFitStep) {
      const std::array<double, 2> v = warp.ValuesAt(x, y, fit.motion);
      residual.push_back(float(std::abs(v[1] - (fit.gain * v[0] + fit.offset))));
    }
  }
  return residual;
}

struct BlockSums {
  float layered, camera, unmoved;
};

// The sums of one block eight pixels wide whose samples all lie on the planes, column by column
// and then the columns in order: an order fixed in the source, which lets the compiler take the
// eight columns at once.
template <bool kMoved>
BlockSums FullWidthBlock(const Plane& a, const Plane& aScreen, const Plane& b, const Plane::Tile& ta,
                         const Plane::Tile& tb, int32_t x0, int32_t y0, int32_t y1, float gain, float offset) {
  float layered[kResidualBlock] = {}, camera[kResidualBlock] = {}, unmoved[kResidualBlock] = {};
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* qa = a.Row(y + ta.dy) + x0 + ta.dx;
    const uint8_t* qb = b.Row(y + tb.dy) + x0 + tb.dx;
    const uint8_t* pb = b.Row(y) + x0;
    const uint8_t* pa = a.Row(y) + x0;
    const uint8_t* ps = aScreen.Row(y) + x0;
    for (int32_t k = 0; k < kResidualBlock; ++k) {
      const float va = ta.w00 * qa[k] + ta.w01 * qa[k + 1] + ta.w10 * qa[k + kGrayWidth] + ta.w11 * qa[k + kGrayWidth + 1];
      const float vb = tb.w00 * qb[k] + tb.w01 * qb[k + 1] + tb.w10 * qb[k + kGrayWidth] + tb.w11 * qb[k + kGrayWidth + 1];
      const float fitted = std::abs(vb - (gain * va + offset));
      const float bv = float(pb[k]);
      layered[k] += kMoved ? std::min(fitted, std::abs(bv - (gain * float(ps[k]) + offset))) : fitted;
      camera[k] += fitted;
      unmoved[k] += std::abs(bv - (gain * float(pa[k]) + offset));
    }
  }
  BlockSums s{0.0f, 0.0f, 0.0f};
  for (int32_t k = 0; k < kResidualBlock; ++k) {
    s.layered += layered[k];
    s.camera += camera[k];
    s.unmoved += unmoved[k];
  }
  return s;
}

// The residual of every pixel, summed into the blocks of b. Within one block the motion is
// taken as the translation at the block's centre (the linear part moves a block's corners by
// under 0.03 pixel against it at the largest zoom on the labelled clips), so that each block
// resamples with one set of bilinear weights.
// A pixel that the camera's move does not explain but the unmoved picture does (a character
// fixed to the screen while the background slides under it) leaves what is left unmoved: two
// motions at once, the camera's and none. aScreen is a at b's place on the screen.
void AddBlockResiduals(const Plane& a, const Plane& aScreen, const Plane& b, const Overlap& o, const PairFit& fit,
                       bool still, std::vector<float>& blocks, double& unmoved, double& cameraOnly) {
  unmoved = 0.0;
  cameraOnly = 0.0;
  const double cx = (o.width - 1) / 2.0, cy = (o.height - 1) / 2.0;
  const float gain = float(fit.gain), offset = float(fit.offset);
  // With no sub-pixel motion and no exposure change every residual is a whole number of gray
  // levels, and the integer sums are the float sums exactly; under a whole-pixel shift each pixel
  // still leaves the smaller of its residuals moved and on the screen.
  const bool identity = still && fit.gain == 1.0 && fit.offset == 0.0;
  const bool shifted = o.ax != o.bx || o.ay != o.by;
  for (int32_t by = 0; by < kResidualBlocksY; ++by) {
    const int32_t y0 = std::max(kRim, by * kResidualBlock - o.by);
    const int32_t y1 = std::min(o.height - kRim, (by + 1) * kResidualBlock - o.by);
    for (int32_t bx = 0; bx < kResidualBlocksX; ++bx) {
      const int32_t x0 = std::max(kRim, bx * kResidualBlock - o.bx);
      const int32_t x1 = std::min(o.width - kRim, (bx + 1) * kResidualBlock - o.bx);
      if (x0 >= x1 || y0 >= y1) continue;
      float sum = 0.0f, sumUnmoved = 0.0f, sumCamera = 0.0f;
      if (identity) {
        int32_t levels = 0, layered = 0;
        for (int32_t y = y0; y < y1; ++y) {
          for (int32_t x = x0; x < x1; ++x) {
            const int32_t bv = b.ByteAt(x, y);
            const int32_t moved = std::abs(bv - int32_t(a.ByteAt(x, y)));
            levels += moved;
            if (shifted) layered += std::min(moved, std::abs(bv - int32_t(aScreen.ByteAt(x, y))));
          }
        }
        sum = float(shifted ? layered : levels);
        sumUnmoved = sumCamera = float(levels);
      } else {
        const double xc = 0.5 * (x0 + x1 - 1) - cx, yc = 0.5 * (y0 + y1 - 1) - cy;
        const auto& m = fit.motion;
        const double ux = still ? 0.0 : 0.5 * (m[0] + m[2] * xc + m[3] * yc);
        const double uy = still ? 0.0 : 0.5 * (m[1] + m[4] * xc + m[5] * yc);
        const Plane::Tile ta = a.TileAt(ux, uy), tb = b.TileAt(-ux, -uy);
        const bool moved = o.ax != o.bx || o.ay != o.by || !still;
        if (x1 - x0 == kResidualBlock && a.Holds(ta, x0, y0, x1, y1) && b.Holds(tb, x0, y0, x1, y1)) {
          const BlockSums s = moved ? FullWidthBlock<true>(a, aScreen, b, ta, tb, x0, y0, y1, gain, offset)
                                    : FullWidthBlock<false>(a, aScreen, b, ta, tb, x0, y0, y1, gain, offset);
          sum = s.layered;
          sumCamera = s.camera;
          sumUnmoved = s.unmoved;
        } else if (a.Holds(ta, x0, y0, x1, y1) && b.Holds(tb, x0, y0, x1, y1)) {
          for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
              const float fitted = std::abs(tb.Inside(b, x, y) - (gain * ta.Inside(a, x, y) + offset));
              const float bv = float(b.ByteAt(x, y));
              sum += moved ? std::min(fitted, std::abs(bv - (gain * float(aScreen.ByteAt(x, y)) + offset))) : fitted;
              sumCamera += fitted;
              sumUnmoved += std::abs(bv - (gain * float(a.ByteAt(x, y)) + offset));
            }
          }
        } else {
          for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
              const float fitted = std::abs(tb.At(b, x, y) - (gain * ta.At(a, x, y) + offset));
              const float bv = float(b.ByteAt(x, y));
              sum += moved ? std::min(fitted, std::abs(bv - (gain * float(aScreen.ByteAt(x, y)) + offset))) : fitted;
              sumCamera += fitted;
              sumUnmoved += std::abs(bv - (gain * float(a.ByteAt(x, y)) + offset));
            }
          }
        }
      }
      blocks[size_t(by) * kResidualBlocksX + size_t(bx)] += sum;
      unmoved += sumUnmoved;
      cameraOnly += sumCamera;
    }
  }
}

}  // namespace

AlignedResidual MeasureAlignedResidual(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift) {
  AlignedResidual result;
  result.fit.shift = shift;
  result.blocks.assign(kResidualBlockCount, 0.0f);
  const Overlap o = OverlapOf(shift);
  if (a.size() != kGraySize || b.size() != kGraySize || o.width <= 4 * kRim || o.height <= 4 * kRim) return result;
  const Plane pa(a, o.ax, o.ay, o.width, o.height);
  const Plane pb(b, o.bx, o.by, o.width, o.height);
  const Plane paScreen(a, o.bx, o.by, o.width, o.height);
  AddBlockResiduals(pa, paScreen, pb, o, result.fit, true, result.blocks, result.unmoved, result.cameraOnly);
  const double pixels = double(o.width - 2 * kRim) * double(o.height - 2 * kRim);
  if (result.unmoved <= kStillMeanResidual * pixels) return result;
  std::fill(result.blocks.begin(), result.blocks.end(), 0.0f);
  result.fitted = true;
  const SymmetricWarp warp(pa, pb, o);
  std::vector<float> residual;
  double limit = 0.0;
  for (int32_t i = 0; i < kFitIterations; ++i) {
    const std::array<double, 6> before = result.fit.motion;
    if (!FitStep(warp, o, paScreen, pb, residual, limit, result.fit)) break;
    std::array<double, 6> step;
    for (size_t k = 0; k < 6; ++k) step[k] = result.fit.motion[k] - before[k];
    // The residuals only weigh the next step.
    if (warp.Reach(step) < kSettled || i + 1 == kFitIterations) break;
    residual = FitResiduals(warp, o, result.fit);
    limit = std::max(kOutlierFloor, kOutlierMedians * Median(residual));
  }
  AddBlockResiduals(pa, paScreen, pb, o, result.fit, warp.Reach(result.fit.motion) < kNoMotion, result.blocks,
                    result.unmoved, result.cameraOnly);
  return result;
}

}  // namespace speed
