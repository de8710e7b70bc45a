// A drawing as the optical flow reads it: red, green and blue of a source frame of any depth,
// scaled to 0..1 and gamma-encoded when the working space is linear, exactly as the network's
// input is made (alpha is not used).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/pixel_traits.h"

namespace speed {

// The network's conversion of one channel value: scaled to 0..1, then raised to 1/g when
// g > 1 and the value is above 0.
inline float EncodedChannel(float value, float channelScale, float g) {
  float v = value * channelScale;
  if (g > 1.0f && v > 0.0f) v = std::pow(v, 1.0f / g);
  return v;
}

template <class Depth>
class EncodedPicture {
 public:
  EncodedPicture(const FramePixels<Depth>& frame, int32_t W, int32_t H, float g)
      : frame_(frame), width_(W), height_(H), g_(g) {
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

  void Rgb(int32_t x, int32_t y, float* rgb) const {
    const typename Depth::Pixel& p = frame_.pixels[size_t(y) * frame_.rowPixels + size_t(x)];
    rgb[0] = Channel(p.red);
    rgb[1] = Channel(p.green);
    rgb[2] = Channel(p.blue);
  }

  void Row(int32_t y, float* rgb) const {
    for (int32_t x = 0; x < width_; ++x) Rgb(x, y, rgb + 3 * size_t(x));
  }

 private:
  template <class C>
  float Channel(C c) const {
    if constexpr (Depth::kClamped) {
      if (size_t(c) < table_.size()) return table_[size_t(c)];
    }
    return EncodedChannel(ChannelValue(c), Depth::kChannelScale, g_);
  }

  FramePixels<Depth> frame_;
  int32_t width_;
  int32_t height_;
  float g_;
  std::vector<float> table_;
};

}  // namespace speed
