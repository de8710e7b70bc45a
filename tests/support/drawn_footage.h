// Animation footage made in memory: drawings held for several frames over a textured
// background, scene cuts, fades and pans, at the analysis thumbnails' own size.
#pragma once

#include <cstdint>
#include <memory>

#include "support/footage.h"

namespace testing_support {

constexpr int32_t kDrawnWidth = 320;
constexpr int32_t kDrawnHeight = 180;

// A fixed texture value in 0..65535 for a pixel of background `seed`: blocks of a size and
// a level range of their own per seed, so that two backgrounds never match, with fine noise.
inline uint16_t Texture(uint32_t seed, int32_t x, int32_t y) {
  uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  const uint32_t block = 6 + 4 * seed;
  const uint32_t bx = uint32_t(x) / block, by = uint32_t(y) / block;
  const uint32_t coarse = (bx * (131u + 10 * seed) + by * (71u + 36 * seed) + bx * by * seed) % 17u;
  const uint32_t base = seed % 2 ? 6000u : 26000u;
  return uint16_t(base + coarse * (seed % 2 ? 2400u : 1300u) + h % 1500u);
}

// One drawing: a textured background with a bright square whose left edge is at squareX.
inline void DrawnPixel(uint32_t background, int32_t squareX, int32_t x, int32_t y, uint16_t* p) {
  const bool inSquare = x >= squareX && x < squareX + 40 && y >= 60 && y < 100;
  const uint16_t v = inSquare ? uint16_t(60000) : Texture(background, x, y);
  p[0] = v;
  p[1] = uint16_t(v / 2 + 4000);
  p[2] = uint16_t(65535 - v / 2);
  p[3] = 65535;
}

// 24 frames in two shots: frames 0 to 11 over one background, 12 to 23 over another; the
// square moves to a new place every `hold` frames, so the drawings are 0, hold, 2 hold, ...
inline std::shared_ptr<velmo::MemoryFootage> TwoShotFootage(int32_t hold = 4) {
  return MakeFootage(24, kDrawnWidth, kDrawnHeight, {24, 1},
                     [hold](int32_t i, int32_t x, int32_t y, uint16_t* p) {
                       DrawnPixel(i < 12 ? 1u : 2u, 40 + 30 * (i / hold), x, y, p);
                     });
}

// 48 frames of one drawing held while the picture fades: frame i is drawing 0 darkened by
// i / 64 of its value.
inline std::shared_ptr<velmo::MemoryFootage> FadeFootage() {
  return MakeFootage(48, kDrawnWidth, kDrawnHeight, {24, 1},
                     [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
                       DrawnPixel(1u, 100, x, y, p);
                       for (int c = 0; c < 3; ++c) p[c] = uint16_t(uint32_t(p[c]) * uint32_t(64 - i) / 64u);
                     });
}

// 48 frames of one drawing under a camera pan: frame i is drawing 0 moved i pixels left.
inline std::shared_ptr<velmo::MemoryFootage> PanFootage() {
  return MakeFootage(48, kDrawnWidth, kDrawnHeight, {24, 1},
                     [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
                       DrawnPixel(1u, 100, x + i, y, p);
                     });
}

}  // namespace testing_support
