// Float planes at the resolution the flow works at, and the resampling between resolutions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace speed {

// A picture as planes of floats, one channel after the other, rows packed.
struct FlowImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  std::vector<float> data;

  FlowImage() = default;
  FlowImage(int32_t w, int32_t h, int32_t c)
      : width(w), height(h), channels(c), data(size_t(w) * size_t(h) * size_t(c), 0.0f) {}
  size_t PlaneSize() const { return size_t(width) * size_t(height); }
  float* Plane(int32_t c) { return data.data() + size_t(c) * PlaneSize(); }
  const float* Plane(int32_t c) const { return data.data() + size_t(c) * PlaneSize(); }
};

// Area resampling from `from` samples to `to` (to <= from): output i averages the input
// interval [i * from / to, (i + 1) * from / to), partial samples weighted by their coverage.
struct AreaTaps {
  std::vector<int32_t> first;    // first input sample of output i
  std::vector<int32_t> offset;   // output i's weights start at weights[offset[i]]
  std::vector<int32_t> count;    // number of weights of output i
  std::vector<float> weights;    // sum to 1 per output
};
AreaTaps MakeAreaTaps(int32_t from, int32_t to);

// The working size for a picture: the longest side brought to at most `longest` by one
// common factor; returns the factor (picture pixels per working pixel, >= 1).
float WorkingScale(int32_t width, int32_t height, int32_t longest);

// Half size (rounded up) by 2 x 2 means; the last odd row or column repeats.
FlowImage HalveImage(const FlowImage& image);

// Value at (x, y) by bilinear interpolation, coordinates clamped to the plane.
inline float SampleClamped(const float* plane, int32_t w, int32_t h, float x, float y) {
  const float maxX = float(w - 1), maxY = float(h - 1);
  x = x < 0.0f ? 0.0f : (x > maxX ? maxX : x);
  y = y < 0.0f ? 0.0f : (y > maxY ? maxY : y);
  const int32_t x0 = int32_t(x), y0 = int32_t(y);
  const float fx = x - float(x0), fy = y - float(y0);
  const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0;
  const int32_t y1 = y0 + 1 < h ? y0 + 1 : y0;
  const float* r0 = plane + size_t(y0) * size_t(w);
  const float* r1 = plane + size_t(y1) * size_t(w);
  const float top = r0[x0] + (r0[x1] - r0[x0]) * fx;
  const float bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace speed
