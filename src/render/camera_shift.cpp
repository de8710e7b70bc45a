#include "render/camera_shift.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/gradient_step.h"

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

// Mean |drawing(x - dx, y - dy) - frame(x, y)| over the grid points where both lie inside,
// `margin` pixels in from their edges; infinite when there are none.
template <class Depth>
double MoveError(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                 int32_t H, int32_t dx, int32_t dy, int32_t step, int32_t margin = 0) {
  const int32_t x0 = std::max(margin, dx + margin), x1 = std::min(W - margin, W + dx - margin);
  const int32_t y0 = std::max(margin, dy + margin), y1 = std::min(H - margin, H + dy - margin);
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
// gradients over the grid. Fractions under a twentieth of a pixel are below what the measure
// tells, and a whole move copies pixels without softening them.
template <class Depth>
CameraOffset Fraction(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                      int32_t H, int32_t dx, int32_t dy, int32_t step) {
  // The gradients need a neighbour on every side: one pixel in from the edges.
  const int32_t x0 = std::max(1, dx + 1), x1 = std::min(W - 1, W + dx - 1);
  const int32_t y0 = std::max(1, dy + 1), y1 = std::min(H - 1, H + dy - 1);
  // Samples whose difference is well above the typical one lie where the pictures differ
  // (a new drawing over the background): they would pull the fraction, so they are left out.
  const double typical = MoveError(drawing, frame, W, H, dx, dy, step, 1);
  if (!std::isfinite(typical)) return {};
  const double limit = 3.0 * typical + 2.0 * double(Depth::kMax) / 255.0;
  GradientStep gradients;
  for (int32_t y = y0 + step / 2; y < y1; y += step) {
    for (int32_t x = x0 + step / 2; x < x1; x += step) {
      const int32_t u = x - dx, v = y - dy;
      const double r = double(Green(drawing, u, v)) - double(Green(frame, x, y));
      if (std::abs(r) > limit) continue;
      const double gx = 0.25 * (Green(frame, x + 1, y) - Green(frame, x - 1, y) + Green(drawing, u + 1, v) -
                                Green(drawing, u - 1, v));
      const double gy = 0.25 * (Green(frame, x, y + 1) - Green(frame, x, y - 1) + Green(drawing, u, v + 1) -
                                Green(drawing, u, v - 1));
      gradients.Add(gx, gy, r);
    }
  }
  // frame(x) = drawing(x - (dx, dy) - e), so drawing(x - (dx, dy)) is about frame(x) + gradient . e.
  double ex = 0.0, ey = 0.0;
  if (!gradients.Solve(ex, ey)) return {};
  auto snapped = [](double v) {
    v = std::clamp(v, -0.5, 0.5);
    return std::abs(v) < 0.05 ? 0.0 : v;
  };
  return {snapped(ex), snapped(ey)};
}

// One row of the moved picture between its columns begin and end (exclusive): every channel
// is the mix of the same channel in the four pixels around it, with the same weights all
// over the frame, so the row is mixed as one run of channels.
template <class Depth>
void MixRow(const typename Depth::Pixel* top, const typename Depth::Pixel* bottom,
            const MixWeights<Depth> w, size_t pixels, typename Depth::Pixel* out) {
  using Pixel = typename Depth::Pixel;
  using Channel = decltype(Pixel::red);
  static_assert(sizeof(Pixel) == 4 * sizeof(Channel), "four channels, nothing between them");
  const Channel* __restrict t = reinterpret_cast<const Channel*>(top);
  const Channel* __restrict b = reinterpret_cast<const Channel*>(bottom);
  Channel* __restrict o = reinterpret_cast<Channel*>(out);
  const size_t n = 4 * pixels;
  for (size_t j = 0; j < n; ++j) o[j] = w.Mix(t[j], t[j + 4], b[j], b[j + 4]);
}

// Row y of the drawing moved by g, before its still parts are taken back.
template <class Depth>
void MoveRow(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W, int32_t H,
             const MoveGeometry& g, const MixWeights<Depth>& weights, int32_t y, typename Depth::Pixel* row) {
  using Pixel = typename Depth::Pixel;
  const Pixel* own = frame.pixels + size_t(y) * frame.rowPixels;
  const int32_t sy1 = y - g.iy, sy0 = sy1 - g.lead;
  if (sy0 < 0 || sy1 >= H || g.begin == g.end) {
    std::copy(own, own + W, row);
    return;
  }
  std::copy(own, own + g.begin, row);
  std::copy(own + g.end, own + W, row + g.end);
  const Pixel* r0 = drawing.pixels + size_t(sy0) * drawing.rowPixels + (g.begin - g.ix - g.lead);
  const Pixel* r1 = drawing.pixels + size_t(sy1) * drawing.rowPixels + (g.begin - g.ix - g.lead);
  if (g.lead == 0) {
    std::copy(r1, r1 + (g.end - g.begin), row + g.begin);
  } else {
    MixRow<Depth>(r0, r1, weights, size_t(g.end - g.begin), row + g.begin);
  }
}

// Equal to the bit: the sums that read alpha then give the same bytes (-0 and NaNs included).
template <class Channel>
bool SameBits(Channel a, Channel b) {
  if constexpr (std::is_same_v<Channel, float>) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  } else {
    return a == b;
  }
}

// KeepStillParts on one row of W pixels.
template <class Depth>
void KeepStillRow(const typename Depth::Pixel* still, const typename Depth::Pixel* own, int32_t W,
                  typename Depth::Pixel* moved) {
  for (int32_t x = 0; x < W; ++x) {
    if (!MatchesWithinCompression<Depth>(moved[x], own[x]) && MatchesWithinCompression<Depth>(still[x], own[x])) {
      moved[x] = still[x];
    }
  }
}

}  // namespace

MoveGeometry GeometryOf(CameraOffset move, int32_t W) {
  MoveGeometry g;
  const double fx = std::floor(move.x), fy = std::floor(move.y);
  g.ix = int32_t(fx), g.iy = int32_t(fy);
  g.ax = float(move.x - fx), g.ay = float(move.y - fy);
  // Pixel (x, y) shows the drawing at (x - ix - 1 + (1 - ax), y - iy - 1 + (1 - ay)): between
  // columns x - ix - 1 and x - ix and rows y - iy - 1 and y - iy; whole moves read one.
  g.lead = g.ax == 0.0f && g.ay == 0.0f ? 0 : 1;
  g.begin = std::clamp(g.ix + g.lead, 0, W);
  g.end = std::clamp(W + g.ix, g.begin, W);
  return g;
}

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
  out.resize(frame.rowPixels * size_t(H));
  const MoveGeometry g = GeometryOf(move, W);
  const MixWeights<Depth> weights(1.0f - g.ax, 1.0f - g.ay);
  for (int32_t y = 0; y < H; ++y) {
    MoveRow(drawing, frame, W, H, g, weights, y, out.data() + size_t(y) * frame.rowPixels);
  }
}

template <class Depth>
void KeepStillParts(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, PixelList<Depth>& moved) {
  for (int32_t y = 0; y < H; ++y) {
    KeepStillRow<Depth>(drawing.pixels + size_t(y) * drawing.rowPixels, frame.pixels + size_t(y) * frame.rowPixels,
                        W, moved.data() + size_t(y) * frame.rowPixels);
  }
}

template <class Depth>
MovedDrawing<Depth>::MovedDrawing(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame,
                                  int32_t W, int32_t H, CameraOffset move)
    : drawing_(drawing),
      frame_(frame),
      W_(W),
      H_(H),
      moved_(!(move == CameraOffset{})),
      g_(GeometryOf(move, W)),
      weights_(1.0f - g_.ax, 1.0f - g_.ay) {}

template <class Depth>
const typename Depth::Pixel* MovedDrawing<Depth>::Row(int32_t y, Pixel* scratch) const {
  const Pixel* still = drawing_.pixels + size_t(y) * drawing_.rowPixels;
  if (!moved_) return still;
  MoveRow(drawing_, frame_, W_, H_, g_, weights_, y, scratch);
  KeepStillRow<Depth>(still, frame_.pixels + size_t(y) * frame_.rowPixels, W_, scratch);
  return scratch;
}

template <class Depth>
FramePixels<Depth> MovedDrawing<Depth>::Whole(PixelList<Depth>& out) const {
  if (!moved_) return drawing_;
  out.resize(frame_.rowPixels * size_t(H_));
  for (int32_t y = 0; y < H_; ++y) Row(y, out.data() + size_t(y) * frame_.rowPixels);
  return {out.data(), frame_.rowPixels};
}

template <class Depth>
bool MovedDrawing<Depth>::KeepsAlpha() const {
  if (!moved_) return true;
  for (int32_t y = 0; y < H_; ++y) {
    const Pixel* still = drawing_.pixels + size_t(y) * drawing_.rowPixels;
    const Pixel* own = frame_.pixels + size_t(y) * frame_.rowPixels;
    const int32_t sy1 = y - g_.iy, sy0 = sy1 - g_.lead;
    const bool inside = sy0 >= 0 && sy1 < H_;
    const Pixel* r0 = inside ? drawing_.pixels + size_t(sy0) * drawing_.rowPixels : nullptr;
    const Pixel* r1 = inside ? drawing_.pixels + size_t(sy1) * drawing_.rowPixels : nullptr;
    bool same = true;
    for (int32_t x = 0; x < W_; ++x) {
      decltype(Pixel::alpha) alpha = own[x].alpha;
      if (inside && x >= g_.begin && x < g_.end) {
        const int32_t u = x - g_.ix;
        alpha = g_.lead == 0 ? r1[u].alpha : weights_.Mix(r0[u - 1].alpha, r0[u].alpha, r1[u - 1].alpha, r1[u].alpha);
      }
      same &= SameBits(alpha, still[x].alpha);
    }
    if (same) continue;
    // A pixel that took the drawing's own back keeps its alpha: only the others tell.
    for (int32_t x = 0; x < W_; ++x) {
      if (!SameBits(At(x, y).alpha, still[x].alpha)) return false;
    }
  }
  return true;
}

#define VELMO_CAMERA_SHIFT(D)                                                                    \
  template CameraOffset AlignedMove<D>(const FramePixels<D>&, const FramePixels<D>&, int32_t,   \
                                       int32_t, CameraOffset, int32_t);                          \
  template void MoveIntoCamera<D>(const FramePixels<D>&, const FramePixels<D>&, int32_t, int32_t, \
                                  CameraOffset, PixelList<D>&);                                  \
  template void KeepStillParts<D>(const FramePixels<D>&, const FramePixels<D>&, int32_t, int32_t, \
                                  PixelList<D>&);                                                \
  template class MovedDrawing<D>;
VELMO_CAMERA_SHIFT(Depth8)
VELMO_CAMERA_SHIFT(Depth16)
VELMO_CAMERA_SHIFT(Depth32)

}  // namespace speed
