// The analysis of every source the effect has seen: one thumbnail pair per source frame,
// sampled once through the host and kept until unload, re-checked at a probe frame on every
// request. Keyed by the source item's id; guarded by analysisMutex.
#pragma once

#include <cstdint>
#include <map>

#include "analysis/thumbnails.h"
#include "detect/detection.h"
#include "host/source.h"
#include "hostapi/effect.h"

struct SourceAnalysis {
  int32_t frameCount = 0;
  A_Time frameDuration{0, 1};  // the frame duration the sampling was made with
  ThumbnailList grayThumbs;    // GrayThumbnail of frame i at index i
  ThumbnailList colorThumbs;   // ColorThumbnail of frame i at index i
  // The kept detection result, valid only for detectionSettings; reset by every (re)analysis.
  bool detectionValid = false;
  DetectionSettings detectionSettings;
  DrawingList detection;
};

// Entries are never erased, so a pointer to one stays valid for the life of the process.
extern std::map<int32_t, SourceAnalysis> analysisCache;

// The analysis of the source, sampling it when it is new, its length or rate changed, or its
// probe frame looks different; null when sampling failed or the user aborted (nothing stored).
SourceAnalysis* AnalyzeSource(PF_InData* in_data, const SourceInfo& source, int32_t probeFrame);

// Mean absolute difference of two gray thumbnails over every seventh byte; -1 when their
// sizes differ or are zero.
double ProbeDifference(const GrayThumbnail& a, const GrayThumbnail& b);
