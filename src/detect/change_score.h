// Novelty between two frames that no simple global motion explains: the centre-weighted share
// of blocks that neither the camera's motion, one large independently moving layer, no motion
// nor the expected shift can place in the later frame.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/thumbnails.h"

namespace speed {

// Half-resolution float copy of a gray thumbnail: 160 x 90 values 0..255, each the mean of a
// 2 x 2 cell.
using HalfMap = std::vector<float>;
constexpr int32_t kHalfWidth = 160;
constexpr int32_t kHalfHeight = 90;
constexpr size_t kHalfSize = size_t(kHalfWidth) * kHalfHeight;  // 14,400

// The HalfMap of a full gray thumbnail.
HalfMap MakeHalfMap(const GrayThumbnail& gray);

// Share (0..1) of changed blocks between the HalfMaps of an earlier frame A and a later frame
// B, weighted towards the centre; (expectedX, expectedY) is the expected shift from A to B in
// HalfMap pixels, around which blocks are searched within +-6. Pure; seeds its own sampling.
double ChangeScore(const HalfMap& a, const HalfMap& b, int32_t expectedX, int32_t expectedY);

}  // namespace speed
