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

// The cut flags and pair shifts of a source as DetectSceneCuts gives them, or of a span of one
// (entry 0 then 0 and zero, as at a source's first frame): what detection is given instead of
// finding the cuts itself when it runs on a span of a long source.
struct SceneCutPass {
  std::vector<uint8_t> cuts;
  std::vector<Shift> pairShifts;
};

// What the cut rule reads of the pairs of neighbouring frames of a source, entry i for frames
// (i - 1, i), entry 0 unused: measured a span at a time, so that a long source need never be
// in memory at once. The histogram distance and block correlation are measured only where the
// pair score reaches 0.1 (elsewhere they stay 0).
struct ScenePairs {
  std::vector<Shift> shifts;
  std::vector<double> scores;
  std::vector<double> histogram;
  std::vector<double> correlation;
};
// Sizes the lists for a source of `frames` frames, all zero.
ScenePairs EmptyScenePairs(int32_t frames);
// Measures the pairs ending at frames [first, end); the lists hold frames from `offset` on
// (offset <= first - 1, or 0), full-size, colour used when there is one per gray thumbnail.
void MeasureScenePairs(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs, int32_t offset,
                       int32_t first, int32_t end, ScenePairs& pairs);
// The cut flags of measured pairs: what DetectSceneCuts gives for the same source.
std::vector<uint8_t> DecideSceneCuts(const ScenePairs& pairs);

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
