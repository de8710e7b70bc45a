#include "render/camera_shift.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace speed {

namespace {

// About this many grid samples across the frame whatever its size: fewer for the search of
// whole moves, which only has to rank them, more for the fraction.
constexpr int32_t kSearchColumns = 120;
constexpr int32_t kFractionColumns = 160;

template <class Depth>
float Green(const FramePixels<Depth>& f, int32_t x, int32_t y) {
  return ChannelValue(f.pixels[size_t(y) * f.rowPixels + size_t(x)].green);
}

// Mean |drawing(x - dx, y - dy) - frame(x, y)| over the grid points where both lie inside.
template <class Depth>
double MoveError(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                 int32_t H, int32_t dx, int32_t dy, int32_t step) {
  const int32_t x0 = std::max(0, dx), x1 = std::min(W, W + dx);
  const int32_t y0 = std::max(0, dy), y1 = std::min(H, H + dy);
  double sum = 0.0;
  int64_t count = 0;
  for (int32_t y = y0 + step / 2; y < y1; y += step) {
    for (int32_t x = x0 + step / 2; x < x1; x += step) {
      sum += std::abs(double(Green(drawing, x - dx, y - dy)) - double(Green(frame, x, y)));
      ++count;
    }
  }
  return count > 0 ? sum / double(count) : std::numeric_limits<double>::infinity();
}

// The fraction left after the whole move (dx, dy), by one least-squares step on the green
// gradients over the grid. Fractions under a
// twentieth of a pixel are below what the measure tells, and a whole move copies pixels
// without softening them.
template <class Depth>
CameraOffset Fraction(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                      int32_t H, int32_t dx, int32_t dy, int32_t step) {
  const int32_t x0 = std::max(1, dx + 1), x1 = std::min(W - 1, W + dx - 1);
  const int32_t y0 = std::max(1, dy + 1), y1 = std::min(H - 1, H + dy - 1);
  // Samples whose difference is well above the typical one lie where the pictures differ
  // (a new drawing over the background): they would pull the fraction, so they are left out.
  double typical = 0.0;
  int64_t count = 0;
  for (int32_t y = y0 + step / 2; y < y1; y += step) {
    for (int32_t x = x0 + step / 2; x < x1; x += step) {
      typical += std::abs(double(Green(drawing, x - dx, y - dy)) - double(Green(frame, x, y)));
      ++count;
    }
  }
  if (count == 0) return {};
  const double limit = 3.0 * typical / double(count) + 2.0 * double(Depth::kMax) / 255.0;
  double gxx = 0, gxy = 0, gyy = 0, gxr = 0, gyr = 0;
  for (int32_t y = y0 + step / 2; y < y1; y += step) {
    for (int32_t x = x0 + step / 2; x < x1; x += step) {
      const int32_t u = x - dx, v = y - dy;
      const double r = double(Green(drawing, u, v)) - double(Green(frame, x, y));
      if (std::abs(r) > limit) continue;
      const double gx = 0.25 * (Green(frame, x + 1, y) - Green(frame, x - 1, y) + Green(drawing, u + 1, v) -
                                Green(drawing, u - 1, v));
      const double gy = 0.25 * (Green(frame, x, y + 1) - Green(frame, x, y - 1) + Green(drawing, u, v + 1) -
                                Green(drawing, u, v - 1));
      gxx += gx * gx;
      gxy += gx * gy;
      gyy += gy * gy;
      gxr += gx * r;
      gyr += gy * r;
    }
  }
  const double det = gxx * gyy - gxy * gxy;
  if (!(det > 1e-9 * (gxx + gyy) * (gxx + gyy)) || !(det > 0.0)) return {};
  // frame(x) = drawing(x - (dx, dy) - e), so drawing(x - (dx, dy)) is about frame(x) + gradient . e.
  auto snapped = [](double v) {
    v = std::clamp(v, -0.5, 0.5);
    return std::abs(v) < 0.05 ? 0.0 : v;
  };
  return {snapped((gyy * gxr - gxy * gyr) / det), snapped((gxx * gyr - gxy * gxr) / det)};
}

// The weights of the four pixels around a point at (fx, fy) from the first: whole levels
// mix in fixed point (weights summing to 2^16, exact enough for 8 and 16 bits and several
// times faster), float in float.
template <class Depth>
struct MixWeights {
  using Weight = std::conditional_t<Depth::kClamped, uint32_t, float>;
  Weight w00, w10, w01, w11;

  MixWeights(float fx, float fy) {
    if constexpr (Depth::kClamped) {
      const uint32_t ax = uint32_t(std::lround(fx * 256.0f)), ay = uint32_t(std::lround(fy * 256.0f));
      w00 = (256 - ax) * (256 - ay), w10 = ax * (256 - ay), w01 = (256 - ax) * ay, w11 = ax * ay;
    } else {
      w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    }
  }
};

template <class Depth>
typename Depth::Pixel Mix(const typename Depth::Pixel& p00, const typename Depth::Pixel& p10,
                          const typename Depth::Pixel& p01, const typename Depth::Pixel& p11,
                          const MixWeights<Depth>& w) {
  using P = typename Depth::Pixel;
  auto channel = [&](auto member) {
    using C = std::remove_cvref_t<decltype(p00.*member)>;
    using W = typename MixWeights<Depth>::Weight;
    const W v = W(p00.*member) * w.w00 + W(p10.*member) * w.w10 + W(p01.*member) * w.w01 +
                W(p11.*member) * w.w11;
    if constexpr (Depth::kClamped) return C((v + 32768u) >> 16);
    return C(v);
  };
  P out = p00;
  out.alpha = channel(&P::alpha);
  out.red = channel(&P::red);
  out.green = channel(&P::green);
  out.blue = channel(&P::blue);
  return out;
}

}  // namespace

template <class Depth>
CameraOffset AlignedMove(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame,
                         int32_t W, int32_t H, CameraOffset guess, int32_t radius) {
  const int32_t step = std::max(1, W / kSearchColumns);
  const int32_t gx = int32_t(std::lround(guess.x)), gy = int32_t(std::lround(guess.y));
  const int32_t side = 2 * radius + 1;
  // The guess is already within about a pixel: walk downhill from it over whole moves, each
  // measured at most once, instead of measuring every move within the radius.
  std::vector<double> errors(size_t(side) * size_t(side), -1.0);
  auto error = [&](int32_t i, int32_t j) {
    double& e = errors[size_t(j + radius) * size_t(side) + size_t(i + radius)];
    if (e < 0.0) e = MoveError(drawing, frame, W, H, gx + i, gy + j, step);
    return e;
  };
  int32_t bi = 0, bj = 0;
  for (bool moved = true; moved;) {
    moved = false;
    const int32_t ci = bi, cj = bj;
    for (int32_t j = std::max(-radius, cj - 1); j <= std::min(radius, cj + 1); ++j) {
      for (int32_t i = std::max(-radius, ci - 1); i <= std::min(radius, ci + 1); ++i) {
        if (error(i, j) < error(bi, bj)) bi = i, bj = j, moved = true;  // the first in scan order wins ties
      }
    }
  }
  if (!(error(bi, bj) < MoveError(drawing, frame, W, H, 0, 0, step))) return {};
  const CameraOffset e =
      Fraction(drawing, frame, W, H, gx + bi, gy + bj, std::max(1, W / kFractionColumns));
  return {gx + bi + e.x, gy + bj + e.y};
}

template <class Depth>
void MoveIntoCamera(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, CameraOffset move, PixelList<Depth>& out) {
  using Pixel = typename Depth::Pixel;
  out.resize(frame.rowPixels * size_t(H));
  const double fx = std::floor(move.x), fy = std::floor(move.y);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  const float ax = float(move.x - fx), ay = float(move.y - fy);
  // Source pixel (x - ix - 1 + (1 - ax)) spans columns x - ix - 1 and x - ix; whole moves read one.
  const bool whole = ax == 0.0f && ay == 0.0f;
  const MixWeights<Depth> weights(1.0f - ax, 1.0f - ay);
  for (int32_t y = 0; y < H; ++y) {
    Pixel* row = out.data() + size_t(y) * frame.rowPixels;
    const Pixel* own = frame.pixels + size_t(y) * frame.rowPixels;
    const int32_t sy1 = y - iy, sy0 = whole ? sy1 : sy1 - 1;
    const bool rowInside = sy0 >= 0 && sy1 < H;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t sx1 = x - ix, sx0 = whole ? sx1 : sx1 - 1;
      if (!rowInside || sx0 < 0 || sx1 >= W) {
        row[x] = own[x];
        continue;
      }
      const Pixel* r0 = drawing.pixels + size_t(sy0) * drawing.rowPixels;
      const Pixel* r1 = drawing.pixels + size_t(sy1) * drawing.rowPixels;
      if (whole) {
        row[x] = r1[sx1];
        continue;
      }
      // The drawing at (x - move.x, y - move.y) lies between columns sx0..sx1 and rows
      // sy0..sy1, at 1 - ax and 1 - ay from the first.
      row[x] = Mix<Depth>(r0[sx0], r0[sx1], r1[sx0], r1[sx1], weights);
    }
  }
}

template <class Depth>
void KeepStillParts(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, PixelList<Depth>& moved) {
  using Pixel = typename Depth::Pixel;
  // Pictures match within what compression leaves: 8 levels of 255. Whole levels compare as
  // integers, which is exact and several times faster than in float.
  using Level = std::conditional_t<Depth::kClamped, int32_t, float>;
  const Level tolerance = Level(8.0f / 255.0f * Depth::kMax);
  auto matches = [tolerance](const Pixel& a, const Pixel& b) {
    const Level dr = Level(a.red) - Level(b.red), dg = Level(a.green) - Level(b.green),
                dB = Level(a.blue) - Level(b.blue);
    return (dr <= tolerance) & (-dr <= tolerance) & (dg <= tolerance) & (-dg <= tolerance) &
           (dB <= tolerance) & (-dB <= tolerance);
  };
  for (int32_t y = 0; y < H; ++y) {
    const Pixel* own = frame.pixels + size_t(y) * frame.rowPixels;
    const Pixel* still = drawing.pixels + size_t(y) * drawing.rowPixels;
    Pixel* m = moved.data() + size_t(y) * frame.rowPixels;
    for (int32_t x = 0; x < W; ++x) {
      if (!matches(m[x], own[x]) && matches(still[x], own[x])) m[x] = still[x];
    }
  }
}

#define VELMO_CAMERA_SHIFT(D)                                                                    \
  template CameraOffset AlignedMove<D>(const FramePixels<D>&, const FramePixels<D>&, int32_t,   \
                                       int32_t, CameraOffset, int32_t);                          \
  template void MoveIntoCamera<D>(const FramePixels<D>&, const FramePixels<D>&, int32_t, int32_t, \
                                  CameraOffset, PixelList<D>&);                                  \
  template void KeepStillParts<D>(const FramePixels<D>&, const FramePixels<D>&, int32_t, int32_t, \
                                  PixelList<D>&);
VELMO_CAMERA_SHIFT(Depth8)
VELMO_CAMERA_SHIFT(Depth16)
VELMO_CAMERA_SHIFT(Depth32)

}  // namespace speed
