// The three pixel depths the effect draws in, as one set of traits each: the pixel type, the
// world type the host renders source frames in, and the scale from a channel value to 0..1.
#pragma once

#include <cstdint>
#include <vector>

#include "hostapi/effect.h"
#include "hostapi/suites.h"

namespace speed {

struct Depth8 {
  using Pixel = PF_Pixel8;
  static constexpr AEGP_WorldType kWorldType = AEGP_WorldType_8;
  static constexpr float kChannelScale = 1.0f / 255.0f;
  static constexpr float kMax = 255.0f;
  static constexpr bool kClamped = true;
  static constexpr int kIndex = 0;  // per-depth counters
};

struct Depth16 {
  using Pixel = PF_Pixel16;
  static constexpr AEGP_WorldType kWorldType = AEGP_WorldType_16;
  static constexpr float kChannelScale = 1.0f / 32768.0f;
  static constexpr float kMax = 32768.0f;
  static constexpr bool kClamped = true;
  static constexpr int kIndex = 1;
};

struct Depth32 {
  using Pixel = PF_PixelFloat;
  static constexpr AEGP_WorldType kWorldType = AEGP_WorldType_32;
  static constexpr float kChannelScale = 1.0f;
  static constexpr float kMax = 1.0f;
  static constexpr bool kClamped = false;
  static constexpr int kIndex = 2;
};

// A channel value as float: integer depths are widened, float passes unchanged.
template <class T>
inline float ChannelValue(T c) {
  return float(c);
}

// One whole source frame, tightly packed: element y * W + x is pixel (x, y).
template <class Depth>
using PixelList = std::vector<typename Depth::Pixel>;

// One whole source frame where it lies in memory: pixel (x, y) is pixels[y * rowPixels + x].
template <class Depth>
struct FramePixels {
  const typename Depth::Pixel* pixels = nullptr;
  size_t rowPixels = 0;
};

// A tightly packed frame W pixels wide, seen in place.
template <class Depth>
FramePixels<Depth> PixelsOf(const PixelList<Depth>& list, int32_t W) {
  return {list.data(), size_t(W)};
}

}  // namespace speed
