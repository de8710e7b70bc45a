// Footage made in memory for tests.
#pragma once

#include <functional>
#include <memory>

#include "core/footage.h"

namespace testing_support {

// Pixel (x, y) of frame i as 16-bit R, G, B, A.
using PixelFn = std::function<void(int32_t i, int32_t x, int32_t y, uint16_t rgba[4])>;

inline std::shared_ptr<velmo::MemoryFootage> MakeFootage(int32_t frames, int32_t width,
                                                         int32_t height, velmo::Rational rate,
                                                         const PixelFn& pixel) {
  std::vector<std::shared_ptr<const velmo::DecodedFrame>> list;
  for (int32_t i = 0; i < frames; ++i) {
    auto f = std::make_shared<velmo::DecodedFrame>();
    f->width = width;
    f->height = height;
    f->rgba16.resize(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        pixel(i, x, y, &f->rgba16[(size_t(y) * size_t(width) + size_t(x)) * 4]);
      }
    }
    list.push_back(std::move(f));
  }
  return std::make_shared<velmo::MemoryFootage>(std::move(list), rate);
}

// Frames of one flat grey level each: frame i has level (i * 997) mod 65536, opaque.
inline std::shared_ptr<velmo::MemoryFootage> MakeFlatFootage(int32_t frames, int32_t width,
                                                             int32_t height,
                                                             velmo::Rational rate = {24, 1}) {
  return MakeFootage(frames, width, height, rate, [](int32_t i, int32_t, int32_t, uint16_t* p) {
    const uint16_t v = uint16_t((i * 997) % 65536);
    p[0] = p[1] = p[2] = v;
    p[3] = 65535;
  });
}

}  // namespace testing_support
