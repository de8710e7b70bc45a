// Scene cuts from the analysis thumbnails alone: a pair of neighbouring frames whose first
// frame has little match in the second, confirmed by a histogram distance and a block
// correlation.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/measures.h"
#include "analysis/thumbnails.h"

namespace speed {

// One byte per frame: 1 at frame i when a cut lies between frames i - 1 and i; byte 0 is 0.
// The colour thumbnails are used only when there is one per gray thumbnail (pass an empty list
// for none). Every thumbnail must have its full size.
std::vector<uint8_t> DetectSceneCuts(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs);

// The same, also handing out the shift searched (radius 32) for every pair, entry i for
// frames (i - 1, i) and entry 0 zero, so that callers needing these shifts search once.
std::vector<uint8_t> DetectSceneCuts(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                                     std::vector<Shift>& pairShifts);

// Radius of the pair shift search.
constexpr int32_t kSceneCutShiftRadius = 32;

// Sum of absolute differences (0..2) of the normalised histograms: 64 colour bins when both
// colour thumbnails are given (non-null), else 16 gray bins.
double HistogramDistance(const GrayThumbnail& grayA, const GrayThumbnail& grayB,
                         const ColorThumbnail* colorA, const ColorThumbnail* colorB);

// Best correlation (-1..1) of the 32 x 18 grids of 10 x 10 pixel sums over grid shifts of
// +-4 columns and +-3 rows; a flat pair counts as fully correlated.
double BlockCorrelation(const GrayThumbnail& a, const GrayThumbnail& b);

// Median of the pair scores of frames i - 3 .. i + 3 other than i (the upper middle for an
// even count); 0 when there are none. score[0] is never used.
double LocalScoreLevel(const std::vector<double>& scores, int32_t i);

// The cut rule for a pair with the given pair score, local level, histogram distance and
// block correlation.
bool IsSceneCut(double score, double level, double histogram, double correlation);

}  // namespace speed
