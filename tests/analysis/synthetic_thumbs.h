// Small synthetic gray thumbnails for the measure and detection tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "analysis/thumbnails.h"

using namespace speed;

namespace synth {

// Deterministic hash of integer coordinates and a seed, 0..1.
inline double Hash01(int64_t x, int64_t y, uint32_t seed) {
  uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ (uint64_t(y) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= seed * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return double(h & 0xFFFFFF) / double(0xFFFFFF);
}

// Value noise at one scale: random values on a grid of `cell` pixels, bilinearly interpolated.
inline double ValueNoise(double x, double y, double cell, uint32_t seed) {
  const double gx = std::floor(x / cell), gy = std::floor(y / cell);
  const double fx = x / cell - gx, fy = y / cell - gy;
  const auto v = [&](double ix, double iy) { return Hash01(int64_t(ix), int64_t(iy), seed); };
  const double top = v(gx, gy) * (1 - fx) + v(gx + 1, gy) * fx;
  const double bottom = v(gx, gy + 1) * (1 - fx) + v(gx + 1, gy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// A non-periodic textured picture defined on the whole plane, values in about 30..225.
inline uint8_t Texture(int64_t x, int64_t y, uint32_t seed = 1) {
  const double v = 30 + 120 * ValueNoise(double(x), double(y), 9, seed) +
                   75 * ValueNoise(double(x), double(y), 3, seed + 17);
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

// A gray thumbnail from a function of the pixel position.
inline GrayThumbnail Gray(const std::function<uint8_t(int32_t, int32_t)>& f) {
  GrayThumbnail g(kGraySize);
  for (int32_t y = 0; y < kGrayHeight; ++y)
    for (int32_t x = 0; x < kGrayWidth; ++x) g[size_t(y) * kGrayWidth + size_t(x)] = f(x, y);
  return g;
}

inline GrayThumbnail Flat(uint8_t v) { return GrayThumbnail(kGraySize, v); }

// The texture seen by a camera whose picture content moved by (dx, dy): B(x + dx, y + dy) = A(x, y).
inline GrayThumbnail Textured(int32_t dx = 0, int32_t dy = 0, uint32_t seed = 1) {
  return Gray([=](int32_t x, int32_t y) { return Texture(x - dx, y - dy, seed); });
}

inline GrayThumbnail Noise(uint32_t seed) {
  std::mt19937 rng(seed);
  GrayThumbnail g(kGraySize);
  for (auto& v : g) v = uint8_t(rng() & 0xFF);
  return g;
}

inline uint8_t& At(GrayThumbnail& g, int32_t x, int32_t y) {
  return g[size_t(y) * kGrayWidth + size_t(x)];
}

}  // namespace synth
