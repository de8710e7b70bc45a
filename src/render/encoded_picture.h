// A drawing as the optical flow reads it: red, green and blue of a source frame of any depth,
// scaled to 0..1 and gamma-encoded when the working space is linear, exactly as the network's
// input is made (alpha is not used). The frame is read in place, or through a camera move
// (MovedDrawing), which makes each pixel as it is read instead of a whole moved copy.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "render/camera_shift.h"
#include "render/pixel_traits.h"

namespace speed {

// The network's conversion of one channel value: scaled to 0..1, then raised to 1/g when
// g > 1 and the value is above 0.
inline float EncodedChannel(float value, float channelScale, float g) {
  float v = value * channelScale;
  if (g > 1.0f && v > 0.0f) v = std::pow(v, 1.0f / g);
  return v;
}

// Pixels of a frame in place and of a moved drawing, read alike.
template <class Depth>
[[gnu::always_inline]] inline const typename Depth::Pixel& PixelAt(const FramePixels<Depth>& frame, int32_t x, int32_t y) {
  return frame.pixels[size_t(y) * frame.rowPixels + size_t(x)];
}
template <class Depth>
[[gnu::always_inline]] inline typename Depth::Pixel PixelAt(const MovedDrawing<Depth>& drawing, int32_t x, int32_t y) {
  return drawing.At(x, y);
}
template <class Depth>
const typename Depth::Pixel* PixelRow(const FramePixels<Depth>& frame, int32_t y, std::vector<typename Depth::Pixel>&) {
  return frame.pixels + size_t(y) * frame.rowPixels;
}
template <class Depth>
const typename Depth::Pixel* PixelRow(const MovedDrawing<Depth>& drawing, int32_t y,
                                      std::vector<typename Depth::Pixel>& scratch) {
  return drawing.Row(y, scratch.data());
}

// Source: FramePixels<Depth> or MovedDrawing<Depth>, which outlives the picture.
template <class Depth, class Source = FramePixels<Depth>>
class EncodedPicture {
 public:
  EncodedPicture(const Source& source, int32_t W, int32_t H, float g)
      : source_(source), width_(W), height_(H), g_(g) {
    // Integer depths read a table of every value the host's range holds.
    if constexpr (Depth::kClamped) {
      table_.resize(size_t(Depth::kMax) + 1);
      for (size_t v = 0; v < table_.size(); ++v) {
        table_[v] = EncodedChannel(float(v), Depth::kChannelScale, g);
      }
    }
  }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  [[gnu::always_inline]] void Rgb(int32_t x, int32_t y, float* rgb) const { Encode(PixelAt(source_, x, y), rgb); }

  void Row(int32_t y, float* rgb) const {
    std::vector<typename Depth::Pixel> scratch(kMovesPixels ? size_t(width_) : 0);
    const typename Depth::Pixel* row = PixelRow(source_, y, scratch);
    for (int32_t x = 0; x < width_; ++x) Encode(row[x], rgb + 3 * size_t(x));
  }

 private:
  static constexpr bool kMovesPixels = !std::is_same_v<Source, FramePixels<Depth>>;

  void Encode(const typename Depth::Pixel& p, float* rgb) const {
    rgb[0] = Channel(p.red);
    rgb[1] = Channel(p.green);
    rgb[2] = Channel(p.blue);
  }

  template <class C>
  float Channel(C c) const {
    if constexpr (Depth::kClamped) {
      if (size_t(c) < table_.size()) return table_[size_t(c)];
    }
    return EncodedChannel(ChannelValue(c), Depth::kChannelScale, g_);
  }

  // A copy: frames are pointers and a moved drawing a few numbers.
  Source source_;
  int32_t width_;
  int32_t height_;
  float g_;
  std::vector<float> table_;
};

}  // namespace speed
