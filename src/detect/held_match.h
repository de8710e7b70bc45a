// The strict held-frame test: is frame B the same drawing as frame A once the camera shift,
// brightness and contrast are compensated?
#pragma once

#include <cstdint>

#include "analysis/measures.h"
#include "analysis/thumbnails.h"

namespace speed {

// Brightness difference (0..255 scale) up to which a pixel of A counts as matched in B.
constexpr double kHeldTolerance = 20.0;

// Fraction (0..1) of A's pixels inside margin + 1 on every side that have no pixel of
// gain-matched B within 3 x 3 of their shifted position closer than the tolerance; pixels
// whose neighbourhood leaves B are not compared. 1.0 when the margin (90 or more) or the
// shift leaves no overlap; 0 when nothing was compared. Full gray thumbnails only.
double HeldMatch(const GrayThumbnail& a, const GrayThumbnail& b, Shift shift, int32_t margin);

}  // namespace speed
