// Conversion between interleaved RGB float images and the planar tensors of the network,
// padded to multiples of 64 by repeating the image's last row and column.
#pragma once

#include <cstdint>

namespace speed {

// Image size and the padded tensor size that the network runs at.
struct TensorGeometry {
  int32_t width = 0;          // W, image columns
  int32_t height = 0;         // H, image rows
  int32_t paddedWidth = 0;    // PW, W rounded up to a multiple of 64
  int32_t paddedHeight = 0;   // PH, H rounded up to a multiple of 64
  int64_t planeSize = 0;      // N = PW * PH elements per colour plane
};

// Geometry of a width x height image; both sides must be positive and small enough that
// the padded sides fit 32 bits (see PaddedSizeFits).
TensorGeometry PaddedGeometry(int32_t width, int32_t height);
bool PaddedSizeFits(int32_t width, int32_t height);

// Writes tensor row y (0 <= y < PH) of all three planes from the interleaved image: tensor
// (c, y, x) takes image pixel (min(x, W-1), min(y, H-1)) channel c. The tensor holds
// halves when half is set, else floats.
void PackInputRows(const TensorGeometry& geometry, const float* image, bool half, void* tensor,
                   int32_t y);

// The same from the interleaved image row that tensor row y shows (see SourceRowOf).
void PackInputRow(const TensorGeometry& geometry, const float* row, bool half, void* tensor,
                  int32_t y);

// The image row that tensor row y shows: the last one for the padding rows.
inline int32_t SourceRowOf(const TensorGeometry& geometry, int32_t y) {
  return y < geometry.height ? y : geometry.height - 1;
}

// Writes image row y (0 <= y < H) from the three planes of the tensor, cropping the padding.
void UnpackOutputRows(const TensorGeometry& geometry, const void* tensor, bool half, float* image,
                      int32_t y);

}  // namespace speed
