/*
 * Converts between interleaved RGB float rows and the planar, padded tensors of the network, in
 * float or half. PaddedSizeFits must hold before PaddedGeometry is called, and the resulting
 * geometry drives both directions. Packing fills the padding by repeating edge pixels, while
 * unpacking reads just the image's own columns and so crops it away.
 */
#include "engine/tensor_rows.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/half_float.h"

namespace speed {

namespace {

// Writes the three plane rows from an interleaved row of elements, repeating the last
// column into the padding.
template <class T>
void DeinterleaveRow(const TensorGeometry& g, const T* source, T* r, T* gr, T* b) {
  for (int32_t x = 0; x < g.width; ++x) {
    r[x] = source[3 * x];
    gr[x] = source[3 * x + 1];
    b[x] = source[3 * x + 2];
  }
  // With width 100 and padded width 128, columns 100 to 127 repeat column 99, whose red is
  // source[297]. A width that is already a multiple of 64 leaves these ranges empty.
  std::fill(r + g.width, r + g.paddedWidth, source[3 * (g.width - 1)]);
  std::fill(gr + g.width, gr + g.paddedWidth, source[3 * (g.width - 1) + 1]);
  std::fill(b + g.width, b + g.paddedWidth, source[3 * (g.width - 1) + 2]);
}

template <class T>
void PackRow(const TensorGeometry& g, const float* source, void* tensor, int32_t y) {
  // For a 100x50 image, padded to 128x64, a plane has 8192 elements, so row 2 starts at 256 in
  // red, 8448 in green and 16640 in blue.
  T* r = static_cast<T*>(tensor) + int64_t(y) * g.paddedWidth;
  T* gr = r + g.planeSize;
  T* b = gr + g.planeSize;
  if constexpr (std::is_same_v<T, float>) {
    DeinterleaveRow(g, source, r, gr, b);
  } else {
    // Converting the contiguous row first keeps the conversion loop simple enough to vectorise.
    thread_local std::vector<uint16_t> halves;
    halves.resize(size_t(g.width) * 3);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = FloatToHalf(source[i]);
    DeinterleaveRow(g, halves.data(), r, gr, b);
  }
}

template <class T>
void InterleaveRow(const TensorGeometry& g, const T* r, const T* gr, const T* b, T* target) {
  for (int32_t x = 0; x < g.width; ++x) {
    target[3 * x] = r[x];
    target[3 * x + 1] = gr[x];
    target[3 * x + 2] = b[x];
  }
}

template <class T>
void UnpackRow(const TensorGeometry& g, const void* tensor, float* image, int32_t y) {
  const T* r = static_cast<const T*>(tensor) + int64_t(y) * g.paddedWidth;
  const T* gr = r + g.planeSize;
  const T* b = gr + g.planeSize;
  // The image's rows are width pixels apart, not paddedWidth as in the tensor; y must therefore
  // stay below the image height.
  float* target = image + int64_t(y) * g.width * 3;
  if constexpr (std::is_same_v<T, float>) {
    InterleaveRow(g, r, gr, b, target);
  } else {
    thread_local std::vector<uint16_t> halves;
    halves.resize(size_t(g.width) * 3);
    InterleaveRow(g, r, gr, b, halves.data());
    for (size_t i = 0; i < halves.size(); ++i) target[i] = HalfToFloat(halves[i]);
  }
}

// 1080 gives 1088, 1920 stays 1920 and 1 gives 64. The sum is done in 64 bits because adding 63
// could overflow an int32_t.
int64_t RoundUpTo64(int32_t side) { return (int64_t(side) + 63) / 64 * 64; }

}  // namespace

bool PaddedSizeFits(int32_t width, int32_t height) {
  // The largest side that passes is 2,147,483,584; anything above it rounds up to 2^31, which an
  // int32_t cannot hold.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return width > 0 && height > 0 && RoundUpTo64(width) <= kMax && RoundUpTo64(height) <= kMax;
}

TensorGeometry PaddedGeometry(int32_t width, int32_t height) {
  TensorGeometry g;
  g.width = width;
  g.height = height;
  g.paddedWidth = static_cast<int32_t>(RoundUpTo64(width));
  g.paddedHeight = static_cast<int32_t>(RoundUpTo64(height));
  // Widened before multiplying, since two sides that fit can have a product that does not.
  g.planeSize = int64_t(g.paddedWidth) * g.paddedHeight;
  return g;
}

void PackInputRows(const TensorGeometry& geometry, const float* image, bool half, void* tensor,
                   int32_t y) {
  const float* row = image + int64_t(SourceRowOf(geometry, y)) * geometry.width * 3;
  PackInputRow(geometry, row, half, tensor, y);
}

// half must match the element type the tensor was sized for, because it sets the stride of every
// write.
void PackInputRow(const TensorGeometry& geometry, const float* row, bool half, void* tensor,
                  int32_t y) {
  if (half) {
    PackRow<uint16_t>(geometry, row, tensor, y);
  } else {
    PackRow<float>(geometry, row, tensor, y);
  }
}

void UnpackOutputRows(const TensorGeometry& geometry, const void* tensor, bool half, float* image,
                      int32_t y) {
  if (half) {
    UnpackRow<uint16_t>(geometry, tensor, image, y);
  } else {
    UnpackRow<float>(geometry, tensor, image, y);
  }
}

}  // namespace speed
