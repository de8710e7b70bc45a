#include "detect/aligned_residual.h"

#include <algorithm>
#include <cmath>

#include "common/cpu_features.h"

namespace speed {

namespace {

// The measure is compiled once for each vector level and run at the level in use; everything
// it calls per pixel is inlined into it, so that each copy takes its level's vectors. The
// copies give the same bits: the same operations in the same order, never fused.
#define VELMO_KERNEL [[gnu::always_inline]] inline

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

  // Bilinear sample of the value and its gradient at (x, y), clamped to the plane; with plain,
  // also the value alone as ValueAt(x, y) interpolates it, from the same reading.
  VELMO_KERNEL Sample At(double x, double y, double* plain = nullptr) const {
    x = std::clamp(x, 0.0, double(width_) - 1.001);
    y = std::clamp(y, 0.0, double(height_) - 1.001);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const double fx = x - x0, fy = y - y0;
    Sample s{0.0, 0.0, 0.0};
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    double v[4];
    if (x0 >= 1 && x0 + 2 < width_ && y0 >= 1 && y0 + 2 < height_) {
      // Away from the edges every neighbour exists: the same sums without the bounds.
      for (int32_t k = 0; k < 4; ++k) {
        const uint8_t* q = origin_ + size_t(y0 + (k >> 1)) * kGrayWidth + size_t(x0 + (k & 1));
        v[k] = double(q[0]);
        s.value += weights[k] * v[k];
        s.gx += weights[k] * (double(q[1]) - double(q[-1])) * 0.5;
        s.gy += weights[k] * (double(q[kGrayWidth]) - double(q[-kGrayWidth])) * 0.5;
      }
    } else {
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t px = x0 + (k & 1), py = y0 + (k >> 1);
        const int32_t xl = std::max(px - 1, 0), xr = std::min(px + 1, width_ - 1);
        const int32_t yu = std::max(py - 1, 0), yd = std::min(py + 1, height_ - 1);
        v[k] = ValueAt(px, py);
        s.value += weights[k] * v[k];
        s.gx += weights[k] * (ValueAt(xr, py) - ValueAt(xl, py)) / std::max(xr - xl, 1);
        s.gy += weights[k] * (ValueAt(px, yd) - ValueAt(px, yu)) / std::max(yd - yu, 1);
      }
    }
    if (plain != nullptr) *plain = (v[0] * (1 - fx) + v[1] * fx) * (1 - fy) + (v[2] * (1 - fx) + v[3] * fx) * fy;
    return s;
  }

  // A whole-pixel offset and bilinear weights shared by the pixels of one block.
  struct Tile {
    int32_t dx, dy;
    float w00, w01, w10, w11;
    VELMO_KERNEL float At(const Plane& p, int32_t x, int32_t y) const {
      return Inside(p, std::clamp(x + dx, 0, p.width_ - 2) - dx, std::clamp(y + dy, 0, p.height_ - 2) - dy);
    }
    // The same where the plane holds all four samples.
    VELMO_KERNEL float Inside(const Plane& p, int32_t x, int32_t y) const {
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
  VELMO_KERNEL double ValueAt(double x, double y) const {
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
  VELMO_KERNEL std::array<double, 2> ValuesAt(int32_t x, int32_t y, const std::array<double, 6>& p) const {
    const double xc = x - cx_, yc = y - cy_;
    const double ux = 0.5 * (p[0] + p[2] * xc + p[3] * yc);
    const double uy = 0.5 * (p[1] + p[4] * xc + p[5] * yc);
    return {a_.ValueAt(x + ux, y + uy), b_.ValueAt(x - ux, y - uy)};
  }

  // With values, also what ValuesAt gives, from the same reading.
  VELMO_KERNEL Pair At(int32_t x, int32_t y, const std::array<double, 6>& p, std::array<double, 2>* values = nullptr) const {
    const double xc = x - cx_, yc = y - cy_;
    const double ux = 0.5 * (p[0] + p[2] * xc + p[3] * yc);
    const double uy = 0.5 * (p[1] + p[4] * xc + p[5] * yc);
    if (values == nullptr) return {a_.At(x + ux, y + uy), b_.At(x - ux, y - uy), xc, yc};
    return {a_.At(x + ux, y + uy, &(*values)[0]), b_.At(x - ux, y - uy, &(*values)[1]), xc, yc};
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

// max(kOutlierFloor, kOutlierMedians x the median): the floor whenever the median is at most
// kOutlierFloor / kOutlierMedians, which a count tells without ordering the residuals (the
// usual case once a camera move is fitted).
double OutlierLimit(const std::vector<float>& residual) {
  const float bound = float(kOutlierFloor / kOutlierMedians);
  const size_t within = size_t(std::count_if(residual.begin(), residual.end(), [bound](float r) { return r <= bound; }));
  if (within > residual.size() / 2) return kOutlierFloor;
  return std::max(kOutlierFloor, kOutlierMedians * Median(residual));
}

// Whether a fit sample takes part in a step for the screen: where the whole-pixel shift moved
// the picture, not where the unmoved picture explains it.
VELMO_KERNEL bool ScreenLeaves(const Overlap& o, const Plane& aScreen, const Plane& b, const PairFit& fit, int32_t x,
                               int32_t y) {
  const bool moved = o.ax != o.bx || o.ay != o.by;
  return !(moved && std::abs(b.ValueAt(x, y) - (fit.gain * aScreen.ValueAt(x, y) + fit.offset)) < kOutlierFloor);
}

// One Gauss-Newton step of the motion, gain and offset over the fit samples, with weights from
// the previous step's residuals; the samples are read from `read` where given (the residuals'
// pass read them under the same motion).
// Where the whole-pixel shift moved the picture, samples that the unmoved picture explains (a
// layer fixed to the screen) take no part: they would pull the camera's fit towards no move.
VELMO_KERNEL bool FitStep(const SymmetricWarp& warp, const Overlap& o, const Plane& aScreen, const Plane& b,
                          const std::vector<float>& lastResidual, double limit,
                          const std::vector<SymmetricWarp::Pair>* read, PairFit& fit) {
  std::array<std::array<double, 8>, 8> m{};
  std::array<double, 8> r{};
  size_t k = 0;
  for (int32_t y = kRim; y < o.height - kRim; y += kFitStep) {
    for (int32_t x = kRim; x < o.width - kRim; x += kFitStep, ++k) {
      if (!lastResidual.empty() && lastResidual[k] >= limit) continue;
      if (!ScreenLeaves(o, aScreen, b, fit, x, y)) continue;
      const SymmetricWarp::Pair s = read != nullptr ? (*read)[k] : warp.At(x, y, fit.motion);
      const double gx = 0.5 * (fit.gain * s.a.gx + s.b.gx), gy = 0.5 * (fit.gain * s.a.gy + s.b.gy);
      const double row[8] = {gx, gy, gx * s.xc, gx * s.yc, gy * s.xc, gy * s.yc, s.a.value, 1.0};
      // Whole rows, lower half included, so that the sums run as vectors; the lower half is
      // overwritten from the upper below, whose sums are the same as a triangle's.
      for (size_t i = 0; i < 8; ++i) {
        for (size_t j = 0; j < 8; ++j) m[i][j] += row[i] * row[j];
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

// The residual of every fit sample after the fit; the samples the next step reads (those the
// screen leaves it) are kept in `read` from the same reading.
VELMO_KERNEL std::vector<float> FitResiduals(const SymmetricWarp& warp, const Overlap& o, const Plane& aScreen,
                                             const Plane& b, const PairFit& fit, std::vector<SymmetricWarp::Pair>& read) {
  std::vector<float> residual;
  const size_t samples = size_t((o.width - 2 * kRim + kFitStep - 1) / kFitStep) * size_t((o.height - 2 * kRim + kFitStep - 1) / kFitStep);
  residual.reserve(samples);
  read.clear();
  read.reserve(samples);
  for (int32_t y = kRim; y < o.height - kRim; y += kFitStep) {
    for (int32_t x = kRim; x < o.width - kRim; x += kFitStep) {
      std::array<double, 2> v;
      if (ScreenLeaves(o, aScreen, b, fit, x, y)) {
        read.push_back(warp.At(x, y, fit.motion, &v));
      } else {
        v = warp.ValuesAt(x, y, fit.motion);
        read.emplace_back();
      }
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
VELMO_KERNEL BlockSums FullWidthBlock(const Plane& a, const Plane& aScreen, const Plane& b, const Plane::Tile& ta,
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

// The same for two neighbouring blocks whose tiles share their whole-pixel offsets, their
// sixteen columns at once (each column summed in the same order as alone): vectors of sixteen
// lanes take both blocks in one.
template <bool kMoved>
VELMO_KERNEL void FullWidthPair(const Plane& a, const Plane& aScreen, const Plane& b, const Plane::Tile* ta,
                                const Plane::Tile* tb, int32_t x0, int32_t y0, int32_t y1, float gain, float offset,
                                BlockSums* sums) {
  constexpr int32_t kColumns = 2 * kResidualBlock;
  float wa[4][kColumns], wb[4][kColumns];
  for (int32_t k = 0; k < kColumns; ++k) {
    const Plane::Tile &sa = ta[k / kResidualBlock], &sb = tb[k / kResidualBlock];
    wa[0][k] = sa.w00, wa[1][k] = sa.w01, wa[2][k] = sa.w10, wa[3][k] = sa.w11;
    wb[0][k] = sb.w00, wb[1][k] = sb.w01, wb[2][k] = sb.w10, wb[3][k] = sb.w11;
  }
  float layered[kColumns] = {}, camera[kColumns] = {}, unmoved[kColumns] = {};
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* qa = a.Row(y + ta[0].dy) + x0 + ta[0].dx;
    const uint8_t* qb = b.Row(y + tb[0].dy) + x0 + tb[0].dx;
    const uint8_t* pb = b.Row(y) + x0;
    const uint8_t* pa = a.Row(y) + x0;
    const uint8_t* ps = aScreen.Row(y) + x0;
    for (int32_t k = 0; k < kColumns; ++k) {
      const float va = wa[0][k] * qa[k] + wa[1][k] * qa[k + 1] + wa[2][k] * qa[k + kGrayWidth] + wa[3][k] * qa[k + kGrayWidth + 1];
      const float vb = wb[0][k] * qb[k] + wb[1][k] * qb[k + 1] + wb[2][k] * qb[k + kGrayWidth] + wb[3][k] * qb[k + kGrayWidth + 1];
      const float fitted = std::abs(vb - (gain * va + offset));
      const float bv = float(pb[k]);
      layered[k] += kMoved ? std::min(fitted, std::abs(bv - (gain * float(ps[k]) + offset))) : fitted;
      camera[k] += fitted;
      unmoved[k] += std::abs(bv - (gain * float(pa[k]) + offset));
    }
  }
  for (int32_t h = 0; h < 2; ++h) {
    BlockSums& s = sums[h];
    s = {0.0f, 0.0f, 0.0f};
    for (int32_t k = h * kResidualBlock; k < (h + 1) * kResidualBlock; ++k) {
      s.layered += layered[k];
      s.camera += camera[k];
      s.unmoved += unmoved[k];
    }
  }
}

// The residual of every pixel, summed into the blocks of b. Within one block the motion is
// taken as the translation at the block's centre (the linear part moves a block's corners by
// under 0.03 pixel against it at the largest zoom on the labelled clips), so that each block
// resamples with one set of bilinear weights.
// A pixel that the camera's move does not explain but the unmoved picture does (a character
// fixed to the screen while the background slides under it) leaves what is left unmoved: two
// motions at once, the camera's and none. aScreen is a at b's place on the screen.
VELMO_KERNEL void AddBlockResiduals(const Plane& a, const Plane& aScreen, const Plane& b, const Overlap& o, const PairFit& fit,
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
  // The blocks' tiles, and the sums of blocks taken two at a time, for one row of blocks.
  const auto tilesOf = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1, Plane::Tile& ta, Plane::Tile& tb) {
    const double xc = 0.5 * (x0 + x1 - 1) - cx, yc = 0.5 * (y0 + y1 - 1) - cy;
    const auto& m = fit.motion;
    const double ux = still ? 0.0 : 0.5 * (m[0] + m[2] * xc + m[3] * yc);
    const double uy = still ? 0.0 : 0.5 * (m[1] + m[4] * xc + m[5] * yc);
    ta = a.TileAt(ux, uy);
    tb = b.TileAt(-ux, -uy);
    return x1 - x0 == kResidualBlock && a.Holds(ta, x0, y0, x1, y1) && b.Holds(tb, x0, y0, x1, y1);
  };
  const bool moved = shifted || !still;
  for (int32_t by = 0; by < kResidualBlocksY; ++by) {
    const int32_t y0 = std::max(kRim, by * kResidualBlock - o.by);
    const int32_t y1 = std::min(o.height - kRim, (by + 1) * kResidualBlock - o.by);
    BlockSums paired[kResidualBlocksX];
    bool isPaired[kResidualBlocksX] = {};
    for (int32_t bx = 0; !identity && y0 < y1 && bx + 1 < kResidualBlocksX; ++bx) {
      const int32_t x0 = bx * kResidualBlock - o.bx;
      if (x0 < kRim || x0 + 2 * kResidualBlock > o.width - kRim) continue;
      Plane::Tile ta[2], tb[2];
      if (!tilesOf(x0, x0 + kResidualBlock, y0, y1, ta[0], tb[0]) ||
          !tilesOf(x0 + kResidualBlock, x0 + 2 * kResidualBlock, y0, y1, ta[1], tb[1]) || ta[0].dx != ta[1].dx ||
          ta[0].dy != ta[1].dy || tb[0].dx != tb[1].dx || tb[0].dy != tb[1].dy)
        continue;
      if (moved) {
        FullWidthPair<true>(a, aScreen, b, ta, tb, x0, y0, y1, gain, offset, &paired[bx]);
      } else {
        FullWidthPair<false>(a, aScreen, b, ta, tb, x0, y0, y1, gain, offset, &paired[bx]);
      }
      isPaired[bx] = isPaired[bx + 1] = true;
      ++bx;
    }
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
      } else if (isPaired[bx]) {
        sum = paired[bx].layered;
        sumCamera = paired[bx].camera;
        sumUnmoved = paired[bx].unmoved;
      } else {
        Plane::Tile ta, tb;
        if (tilesOf(x0, x1, y0, y1, ta, tb)) {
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

// The sum of |b - a| over the overlap inside the rim, in whole gray levels: what the blocks'
// unmoved sums add up to without an exposure fit or a motion (a sum of whole numbers, so in
// any order).
VELMO_KERNEL double UnmovedLevels(const Plane& a, const Plane& b, const Overlap& o) {
  int64_t levels = 0;
  for (int32_t y = kRim; y < o.height - kRim; ++y) {
    const uint8_t* pa = a.Row(y);
    const uint8_t* pb = b.Row(y);
    int32_t row = 0;
    for (int32_t x = kRim; x < o.width - kRim; ++x) row += std::abs(int32_t(pb[x]) - int32_t(pa[x]));
    levels += row;
  }
  return double(levels);
}

VELMO_KERNEL AlignedResidual Measure(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift) {
  AlignedResidual result;
  result.fit.shift = shift;
  result.blocks.assign(kResidualBlockCount, 0.0f);
  const Overlap o = OverlapOf(shift);
  if (a.size() != kGraySize || b.size() != kGraySize || o.width <= 4 * kRim || o.height <= 4 * kRim) return result;
  const Plane pa(a, o.ax, o.ay, o.width, o.height);
  const Plane pb(b, o.bx, o.by, o.width, o.height);
  const Plane paScreen(a, o.bx, o.by, o.width, o.height);
  // Whether the pair is still is known before any block is summed: a pair that is not still has
  // its blocks summed under the fit alone.
  const double pixels = double(o.width - 2 * kRim) * double(o.height - 2 * kRim);
  if (UnmovedLevels(pa, pb, o) <= kStillMeanResidual * pixels) {
    AddBlockResiduals(pa, paScreen, pb, o, result.fit, true, result.blocks, result.unmoved, result.cameraOnly);
    return result;
  }
  result.fitted = true;
  const SymmetricWarp warp(pa, pb, o);
  std::vector<float> residual;
  std::vector<SymmetricWarp::Pair> read;
  double limit = 0.0;
  for (int32_t i = 0; i < kFitIterations; ++i) {
    const std::array<double, 6> before = result.fit.motion;
    if (!FitStep(warp, o, paScreen, pb, residual, limit, i == 0 ? nullptr : &read, result.fit)) break;
    std::array<double, 6> step;
    for (size_t k = 0; k < 6; ++k) step[k] = result.fit.motion[k] - before[k];
    // The residuals only weigh the next step.
    if (warp.Reach(step) < kSettled || i + 1 == kFitIterations) break;
    residual = FitResiduals(warp, o, paScreen, pb, result.fit, read);
    limit = OutlierLimit(residual);
  }
  AddBlockResiduals(pa, paScreen, pb, o, result.fit, warp.Reach(result.fit.motion) < kNoMotion, result.blocks,
                    result.unmoved, result.cameraOnly);
  return result;
}

#if defined(VELMO_X86_DISPATCH)
__attribute__((target("avx2"))) AlignedResidual MeasureAvx2(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift) {
  return Measure(a, b, shift);
}
VELMO_AVX512 AlignedResidual MeasureAvx512(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift) {
  return Measure(a, b, shift);
}
#endif

}  // namespace

AlignedResidual MeasureAlignedResidual(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift) {
#if defined(VELMO_X86_DISPATCH)
  if (CpuHas(CpuLevel::kAvx512)) return MeasureAvx512(a, b, shift);
  if (CpuHas(CpuLevel::kAvx2)) return MeasureAvx2(a, b, shift);
#endif
  return Measure(a, b, shift);
}

}  // namespace speed
