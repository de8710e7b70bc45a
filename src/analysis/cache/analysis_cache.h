// The analysis of every source the effect has seen: one thumbnail pair per source frame,
// sampled once and kept until unload, re-checked at a probe frame on every request. Keyed by
// the source item's id.
//
// No lock is held while the host renders: a source's frames may be compositions that run
// this effect again, on this thread or on others. A sampling in progress is waited for by
// requests for the same source only; a source whose sampling needs itself (on this thread,
// or through threads waiting for each other) fails instead of waiting for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/cache/kept_camera_paths.h"
#include "analysis/cache/kept_detections.h"
#include "analysis/frame_sampler.h"
#include "analysis/source_info.h"
#include "analysis/thumbnail_store.h"
#include "analysis/thumbnails.h"
#include "common/log_sink.h"
#include "detect/detection.h"
#include "detect/span_detection.h"
#include "hostapi/effect.h"
#include "platform/platform.h"

namespace speed {

// One sampling of a source. Its thumbnails never change once the cache has published it: a
// new sampling is a new object, so readers keep what they were given. The thumbnails are in a
// store (a scratch file), which goes when the last reader lets the analysis go.
struct SourceAnalysis {
  int32_t frameCount = 0;
  A_Time frameDuration{0, 1};  // the frame duration the sampling was made with
  std::shared_ptr<ThumbnailStore> thumbs;  // the GrayThumbnail and ColorThumbnail of every frame
  // Counts the samplings of the cache; results made from the pictures (in-betweens) carry it
  // so that those of an earlier sampling are never taken for this one's.
  uint64_t generation = 0;
  KeptDetections detections;
  KeptCameraPaths cameraPaths;
};

class AnalysisCache {
 public:
  // The analysis of the source, sampling it when it is new, its length or rate changed, or
  // its probe frame looks different; null when sampling failed or was aborted (the kept one
  // stays), or when the source samples itself. Throws OutOfMemory, before sampling anything,
  // when the source's thumbnails would need more than memoryLimit bytes; std::bad_alloc from a
  // failed allocation passes too.
  std::shared_ptr<SourceAnalysis> AnalyzeSource(const SourceInfo& source, int32_t probeFrame,
                                                FrameSampler& sampler, LogSink& log);

  // Forgets every source.
  void Clear();
  // Sources kept.
  size_t Count();

  // The most memory a new analysis may take for its thumbnails, in bytes, when they must stay
  // in memory (no scratch file could be made).
  uint64_t memoryLimit = platform::UsableMemoryBytes();
  // Makes the scratch file of a new analysis; null keeps its thumbnails in memory.
  std::function<std::unique_ptr<platform::ScratchFile>()> makeScratch = [] { return platform::ScratchFile::Create(); };

 private:
  struct Slot {
    std::shared_ptr<SourceAnalysis> analysis;
    bool sampling = false;  // a whole sampling runs on `owner`
    std::thread::id owner;
    bool samplesItself = false;  // found needing itself: it fails from then on
  };

  bool AwaitIdle(std::unique_lock<std::mutex>& lock, int32_t itemId, LogSink& log);
  bool WaitWouldCycle(int32_t itemId);
  void MarkSamplesItself(int32_t itemId, LogSink& log);
  bool SamplesItself(int32_t itemId);
  std::shared_ptr<SourceAnalysis> Sample(const SourceInfo& source, FrameSampler& sampler,
                                         LogSink& log);
  void Publish(int32_t itemId, std::shared_ptr<SourceAnalysis> fresh);

  std::mutex mutex_;  // guards the slots and the waits; never held across a host call
  std::condition_variable idle_;
  std::map<int32_t, Slot> slots_;
  std::map<std::thread::id, int32_t> waitingFor_;  // threads waiting for a sampling
  uint64_t generations_ = 0;
};

// Mean absolute difference of two gray thumbnails over every seventh byte; -1 when their
// sizes differ or are zero.
double ProbeDifference(const GrayThumbnail& a, const GrayThumbnail& b);

// Reads frames of the analysis for detection, frames its store lost rendered again by
// `sampler` (null: such a read fails).
SpanReader AnalysisReader(const SourceAnalysis& analysis, FrameSampler* sampler);

}  // namespace speed
