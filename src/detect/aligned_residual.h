// How far one gray thumbnail is from its neighbour once the camera and the exposure are taken
// out: the neighbour is aligned by an affine motion (pan, shake, zoom) to a fraction of a pixel
// and by a gain and offset (flicker, fades), and what is left is summed over 8 x 8 blocks.
#pragma once

#include <array>
#include <vector>

#include "analysis/measures.h"
#include "analysis/thumbnails.h"

namespace speed {

constexpr int32_t kResidualBlock = 8;
constexpr int32_t kResidualBlocksX = (kGrayWidth + kResidualBlock - 1) / kResidualBlock;   // 40
constexpr int32_t kResidualBlocksY = (kGrayHeight + kResidualBlock - 1) / kResidualBlock;  // 23
constexpr size_t kResidualBlockCount = size_t(kResidualBlocksX) * kResidualBlocksY;

// The fit of b against a: b(x) ~ gain * a(x - shift - motion(x)) + offset.
struct PairFit {
  Shift shift;                     // whole pixels, as ShiftSearch found it
  std::array<double, 6> motion{};  // sub-pixel translation (0, 1) and linear part (2..5)
  double gain = 1.0;
  double offset = 0.0;
};

// Absolute residual of b against a after the fit, summed per block (in b's coordinates; the
// part of b that a does not cover, and a thin rim where the warp runs off the picture, count 0).
// Where the camera moved, each pixel leaves the smaller of its residual under the move and
// unmoved (after the exposure fit): a layer fixed to the screen over a moving one.
struct AlignedResidual {
  PairFit fit;
  std::vector<float> blocks;  // kResidualBlockCount sums, row-major
  double unmoved = 0.0;       // the same residual in all, without the sub-pixel motion
  double cameraOnly = 0.0;    // the residual in all under the camera's move alone (no unmoved layer)
  bool fitted = false;        // false: the two matched on a still camera as they were
};

// Both thumbnails must be kGraySize bytes. `shift` is the whole-pixel shift from a to b.
AlignedResidual MeasureAlignedResidual(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift);

}  // namespace speed
