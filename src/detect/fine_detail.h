// Fine Detail detection: finds new drawings that change only a small part of the picture, and
// treats cross-dissolves and dips between shots as shot boundaries.
#pragma once

#include "analysis/thumbnails.h"
#include "detect/detection.h"

namespace speed {

// The drawings of a source for the Fine Detail choices (settings.fineDetail set); main subject
// only when settings.mainSubjectOnly. Same input treatment as DetectDrawings, `cutPass` too.
DrawingList DetectFineDetail(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                             const DetectionSettings& settings, const SceneCutPass* cutPass = nullptr);

}  // namespace speed
