// "Main Subject Only": keeps a smart drawing only when the main subject changed, not when only
// an element on a timing of its own (an effect, rain, a secondary layer) did.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/thumbnails.h"
#include "detect/detection.h"

namespace speed {

// The values the refinement derives from the settings.
struct MainSubjectThresholds {
  int32_t change;       // residual value above which a cell changed
  double subjectRatio;  // share of a transition's changed pixels the main clusters need
  int32_t radius;       // shift search radius of the residual maps (margin = radius + 2)
};
MainSubjectThresholds MainSubjectThresholdsFor(const DetectionSettings& settings);

// One shot of frames [first, end): clusters the cells that changed in at least two of its
// transitions (residual map i holding the transition into frame i), picks the main clusters and
// clears the drawing flag of every frame whose changed cells lie mostly outside them. Shots of
// fewer than 4 frames or with fewer than 50 such cells stay as they are.
void RefineShotDrawings(const std::vector<std::vector<uint8_t>>& residualMaps, int32_t first,
                        int32_t end, const MainSubjectThresholds& thresholds,
                        std::vector<uint8_t>& drawingFlags);

// Groups the pixels of every shot that change together over time, decides which groups are the
// main subject, vetoes the smart drawings driven mainly by the others and, if any was vetoed,
// runs smart detection again with that veto. Returns the smart result itself when nothing is
// vetoed. Measures of the first smart run (MeasureSmart of the same input, smart being
// DetectSmartMeasured of them without veto), when given, spare the second run from measuring
// again and from deciding again the frames before the first veto of each shot.
DrawingList RefineMainSubject(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                              const DetectionSettings& settings, const DrawingList& smart,
                              const SmartMeasures* measures = nullptr);

}  // namespace speed
