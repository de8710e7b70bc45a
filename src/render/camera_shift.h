// Drawings moved into the camera of the frame being rendered: the move lined up at the
// render's resolution, and the moved picture with what it leaves uncovered taken from that
// frame. Pixels in memory only.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "detect/camera_path.h"
#include "render/pixel_traits.h"

namespace speed {

// The move of `drawing` (render pixels) that best lines it up with `frame`: whole pixels
// downhill from the guess, at most +-radius from it, then a fraction by a gradient step,
// compared on a sparse grid of green values. Returns (0, 0) when no move matches better than
// none (the picture did not move with the camera).
template <class Depth>
CameraOffset AlignedMove(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame,
                         int32_t W, int32_t H, CameraOffset guess, int32_t radius);

// Writes `drawing` moved by `move` into `out` (H rows of frame.rowPixels pixels): pixel
// (x, y) is the drawing at (x - move.x, y - move.y), bilinear between pixels; where that lies
// outside the drawing, `frame`'s own pixel.
template <class Depth>
void MoveIntoCamera(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, CameraOffset move, PixelList<Depth>& out);

// Where the moved picture does not match `frame` but the drawing where it stands does (a
// character fixed to the screen while the background slides under it), the moved picture
// takes the drawing's pixel back: that part did not move with the camera.
template <class Depth>
void KeepStillParts(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, PixelList<Depth>& moved);

// Two pixels that differ by no more than compression leaves (8 levels of 255 in red, green
// and blue). Whole levels compare as integers, which is exact and several times faster than
// in float.
template <class Depth>
inline bool MatchesWithinCompression(const typename Depth::Pixel& a, const typename Depth::Pixel& b) {
  using Level = std::conditional_t<Depth::kClamped, int32_t, float>;
  constexpr Level tolerance = Level(8.0f / 255.0f * Depth::kMax);
  const Level dr = Level(a.red) - Level(b.red), dg = Level(a.green) - Level(b.green),
              dB = Level(a.blue) - Level(b.blue);
  return (dr <= tolerance) & (-dr <= tolerance) & (dg <= tolerance) & (-dg <= tolerance) &
         (dB <= tolerance) & (-dB <= tolerance);
}

// The weights of the four drawing pixels around a moved pixel, the same all over the frame:
// fixed point summing to 2^16 for whole levels, float for float.
template <class Depth>
struct MixWeights {
  using Weight = std::conditional_t<Depth::kClamped, uint32_t, float>;
  Weight w00 = 0, w10 = 0, w01 = 0, w11 = 0;  // top left, top right, bottom left, bottom right

  MixWeights() = default;
  // fx, fy: the share of the right column and of the bottom row.
  MixWeights(float fx, float fy) {
    if constexpr (Depth::kClamped) {
      const uint32_t ax = uint32_t(std::lround(fx * 256.0f)), ay = uint32_t(std::lround(fy * 256.0f));
      w00 = (256 - ax) * (256 - ay), w10 = ax * (256 - ay), w01 = (256 - ax) * ay, w11 = ax * ay;
    } else {
      w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
    }
  }

  template <class Channel>
  Channel Mix(Channel tl, Channel tr, Channel bl, Channel br) const {
    if constexpr (Depth::kClamped) {
      return Channel((tl * w00 + tr * w10 + bl * w01 + br * w11 + 32768u) >> 16);
    } else {
      return tl * w00 + tr * w10 + bl * w01 + br * w11;
    }
  }
};

// How a move lines a drawing up with a W-pixel-wide frame: pixel (x, y) shows the drawing
// between columns x - ix - lead and x - ix and rows y - iy - lead and y - iy (lead 0: a whole
// move reads one pixel), with the right column's and bottom row's shares 1 - ax and 1 - ay;
// columns outside [begin, end) show the frame.
struct MoveGeometry {
  int32_t ix = 0, iy = 0, lead = 0, begin = 0, end = 0;
  float ax = 0.0f, ay = 0.0f;
};
MoveGeometry GeometryOf(CameraOffset move, int32_t W);

// A drawing as it shows in the camera of `frame`: what MoveIntoCamera and then KeepStillParts
// write, pixel for pixel, made where it is read instead of as a whole moved copy. Without a
// move it is the drawing itself. Reads may come from several threads at once.
template <class Depth>
class MovedDrawing {
 public:
  using Pixel = typename Depth::Pixel;

  // The drawing where it is.
  explicit MovedDrawing(const FramePixels<Depth>& drawing) : drawing_(drawing) {}
  // The drawing moved by `move` into the camera of `frame` (both W x H); a move of (0, 0) is
  // the drawing where it is.
  MovedDrawing(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
               int32_t H, CameraOffset move);

  bool Moved() const { return moved_; }
  const FramePixels<Depth>& Drawing() const { return drawing_; }
  // The frame whose camera it is in (no pixels when nothing moved).
  const FramePixels<Depth>& Frame() const { return frame_; }

  // Pixel (x, y), inside the W x H frame.
  [[gnu::always_inline]] Pixel At(int32_t x, int32_t y) const {
    const Pixel& still = drawing_.pixels[size_t(y) * drawing_.rowPixels + size_t(x)];
    if (!moved_) return still;
    const Pixel& own = frame_.pixels[size_t(y) * frame_.rowPixels + size_t(x)];
    const int32_t sy1 = y - g_.iy, sy0 = sy1 - g_.lead;
    if (sy0 < 0 || sy1 >= H_ || x < g_.begin || x >= g_.end) return own;
    const Pixel* r1 = drawing_.pixels + size_t(sy1) * drawing_.rowPixels + size_t(x - g_.ix);
    Pixel m;
    if (g_.lead == 0) {
      m = *r1;
    } else {
      const Pixel* r0 = drawing_.pixels + size_t(sy0) * drawing_.rowPixels + size_t(x - g_.ix);
      m.alpha = weights_.Mix(r0[-1].alpha, r0[0].alpha, r1[-1].alpha, r1[0].alpha);
      m.red = weights_.Mix(r0[-1].red, r0[0].red, r1[-1].red, r1[0].red);
      m.green = weights_.Mix(r0[-1].green, r0[0].green, r1[-1].green, r1[0].green);
      m.blue = weights_.Mix(r0[-1].blue, r0[0].blue, r1[-1].blue, r1[0].blue);
    }
    if (!MatchesWithinCompression<Depth>(m, own) && MatchesWithinCompression<Depth>(still, own)) return still;
    return m;
  }

  // Row y: the drawing's own row when nothing moved, else the row made in `scratch` (room for
  // W pixels).
  const Pixel* Row(int32_t y, Pixel* scratch) const;

  // The whole picture: the drawing's pixels when nothing moved, else the moved copy made in
  // `out`.
  FramePixels<Depth> Whole(PixelList<Depth>& out) const;

  // Whether every pixel has the drawing's own alpha where it stands (nothing moved, or opaque
  // footage moved by a whole pixel or by weights that mix equal values back to themselves).
  bool KeepsAlpha() const;

 private:
  FramePixels<Depth> drawing_;
  FramePixels<Depth> frame_;
  int32_t W_ = 0, H_ = 0;
  bool moved_ = false;
  MoveGeometry g_;
  MixWeights<Depth> weights_;
};

}  // namespace speed
