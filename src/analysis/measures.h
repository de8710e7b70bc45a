// Comparisons of two gray thumbnails of neighbouring source frames: the global shift between
// them, the mean absolute difference under a shift, the gain and offset that match their
// brightness, and the residual map left after both compensations. Pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/thumbnails.h"

namespace speed {

// A displacement in pixels: the content at A(x, y) lies at B(x + dx, y + dy).
struct Shift {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const Shift&) const = default;
};

// B is compared with A as gain * B + offset; samples = the number of sampled pixel pairs.
struct GainMatchResult {
  double gain = 1.0;
  double offset = 0.0;
  int64_t samples = 0;
};

// Every mean difference returns this for an empty overlap.
constexpr double kEmptyOverlap = 1e9;

// Residual map: 160 x 90 bytes, cell (x, y) covering gray pixels (2x..2x+1, 2y..2y+1).
constexpr int32_t kResidualWidth = 160;
constexpr int32_t kResidualHeight = 90;
constexpr size_t kResidualSize = size_t(kResidualWidth) * kResidualHeight;  // 14,400

// Mean of |A(x, y) - B(x + dx, y + dy)| over x, y = margin, margin + step, ... inside the
// width x height images, leaving out positions whose B pixel falls outside; kEmptyOverlap
// when nothing is compared or the margin leaves no rows. Step must be positive.
double MeanAbsDiff(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, Shift shift,
                   int32_t margin, int32_t step);

// The shift from A to B within +-radius found coarse-to-fine (quarter resolution, then full
// resolution on every second pixel); (0, 0) for a radius of 0 or less. Ties keep the first
// candidate in scan order. Both thumbnails must be full gray thumbnails.
Shift ShiftSearch(const GrayThumbnail& a, const GrayThumbnail& b, int32_t radius);

// Gain and offset matching B's brightness to A's, sampled on every second row and column
// inside the margin where the shifted position lies in B; (1, 0, 0) without samples.
GainMatchResult GainMatch(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift,
                          int32_t margin);

// The worst residual per 2 x 2 cell after the shift and the gain match, each pixel of A taking
// the closest of the 3 x 3 B pixels around its shifted position. 14,400 bytes.
std::vector<uint8_t> ResidualMap(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift,
                                 int32_t margin);

// The body of the parallel pair loop over [1, frame count): entry i of maps becomes the
// residual map of frames (i - 1, i) under their searched shift, unless a shot boundary lies
// between them, when entry i is left as the caller put it. Writes only entry i.
struct ResidualPairTask {
  const std::vector<int32_t>& shotIndex;
  const ThumbnailList& grayThumbs;
  int32_t radius;
  int32_t margin;
  std::vector<std::vector<uint8_t>>& maps;

  void operator()(int32_t i) const;
};

}  // namespace speed
