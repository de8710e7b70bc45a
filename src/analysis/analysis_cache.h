// The analysis of every source the effect has seen: one thumbnail pair per source frame,
// sampled once and kept until unload, re-checked at a probe frame on every request. Keyed by
// the source item's id.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "analysis/source_info.h"
#include "analysis/thumbnails.h"
#include "common/log_sink.h"
#include "detect/detection.h"
#include "hostapi/effect.h"
#include "platform/platform.h"

namespace speed {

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

// Renders the frames of one source for its analysis.
class FrameSampler {
 public:
  virtual ~FrameSampler() = default;
  // Renders source frame `frame` and replaces its two thumbnails; false, with both left as
  // they were, when it could not.
  virtual bool SampleFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) = 0;
  // True when the user asked to stop; asked after every frame of a whole sampling.
  virtual bool Aborted() = 0;
};

class AnalysisCache {
 public:
  // Guards the entries and everything in them, with their kept detection results. Held
  // through a whole AnalyzeSource; callers hold it while they read or replace an entry's
  // detection result.
  std::mutex analysisMutex;

  // The analysis of the source, sampling it when it is new, its length or rate changed, or
  // its probe frame looks different; null when sampling failed or was aborted (nothing
  // stored). Entries are never erased, so the pointer stays valid while the cache lives.
  // Throws OutOfMemory, before sampling anything, when the source's thumbnails would need
  // more than memoryLimit bytes; std::bad_alloc from a failed allocation passes too.
  SourceAnalysis* AnalyzeSource(const SourceInfo& source, int32_t probeFrame,
                                FrameSampler& sampler, LogSink& log);

  // Forgets every source.
  void Clear();
  // Sources kept.
  size_t Count();

  // The most memory a new analysis may take for its thumbnails, in bytes.
  uint64_t memoryLimit = platform::UsableMemoryBytes();

 private:
  std::map<int32_t, SourceAnalysis> entries_;
};

// Mean absolute difference of two gray thumbnails over every seventh byte; -1 when their
// sizes differ or are zero.
double ProbeDifference(const GrayThumbnail& a, const GrayThumbnail& b);

}  // namespace speed
