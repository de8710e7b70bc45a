#include "engine/tensor_rows.h"

#include <algorithm>
#include <limits>

#include "engine/half_float.h"

namespace {

// The tensor element type: plain float, or a half held in 16 bits.
struct FloatElement {
  using Type = float;
  static float From(float v) { return v; }
  static float To(float v) { return v; }
};
struct HalfElement {
  using Type = uint16_t;
  static uint16_t From(float v) { return FloatToHalf(v); }
  static float To(uint16_t v) { return HalfToFloat(v); }
};

template <class Element>
void PackRow(const TensorGeometry& g, const float* image, void* tensor, int32_t y) {
  using T = typename Element::Type;
  const int64_t rowStart = int64_t(y) * g.paddedWidth;
  T* r = static_cast<T*>(tensor) + rowStart;
  T* gr = r + g.planeSize;
  T* b = gr + g.planeSize;
  const float* source = image + int64_t(std::min(y, g.height - 1)) * g.width * 3;
  for (int32_t x = 0; x < g.width; ++x) {
    r[x] = Element::From(source[3 * x]);
    gr[x] = Element::From(source[3 * x + 1]);
    b[x] = Element::From(source[3 * x + 2]);
  }
  // Padding columns repeat the last image column.
  const T lastR = r[g.width - 1], lastG = gr[g.width - 1], lastB = b[g.width - 1];
  std::fill(r + g.width, r + g.paddedWidth, lastR);
  std::fill(gr + g.width, gr + g.paddedWidth, lastG);
  std::fill(b + g.width, b + g.paddedWidth, lastB);
}

template <class Element>
void UnpackRow(const TensorGeometry& g, const void* tensor, float* image, int32_t y) {
  using T = typename Element::Type;
  const T* r = static_cast<const T*>(tensor) + int64_t(y) * g.paddedWidth;
  const T* gr = r + g.planeSize;
  const T* b = gr + g.planeSize;
  float* target = image + int64_t(y) * g.width * 3;
  for (int32_t x = 0; x < g.width; ++x) {
    target[3 * x] = Element::To(r[x]);
    target[3 * x + 1] = Element::To(gr[x]);
    target[3 * x + 2] = Element::To(b[x]);
  }
}

int64_t RoundUpTo64(int32_t side) { return (int64_t(side) + 63) / 64 * 64; }

}  // namespace

bool PaddedSizeFits(int32_t width, int32_t height) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return width > 0 && height > 0 && RoundUpTo64(width) <= kMax && RoundUpTo64(height) <= kMax;
}

TensorGeometry PaddedGeometry(int32_t width, int32_t height) {
  TensorGeometry g;
  g.width = width;
  g.height = height;
  g.paddedWidth = static_cast<int32_t>(RoundUpTo64(width));
  g.paddedHeight = static_cast<int32_t>(RoundUpTo64(height));
  g.planeSize = int64_t(g.paddedWidth) * g.paddedHeight;
  return g;
}

void PackInputRows(const TensorGeometry& geometry, const float* image, bool half, void* tensor,
                   int32_t y) {
  if (half) {
    PackRow<HalfElement>(geometry, image, tensor, y);
  } else {
    PackRow<FloatElement>(geometry, image, tensor, y);
  }
}

void UnpackOutputRows(const TensorGeometry& geometry, const void* tensor, bool half, float* image,
                      int32_t y) {
  if (half) {
    UnpackRow<HalfElement>(geometry, tensor, image, y);
  } else {
    UnpackRow<FloatElement>(geometry, tensor, image, y);
  }
}
