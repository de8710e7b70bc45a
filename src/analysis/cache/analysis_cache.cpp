/*
 * Hands out shared analyses of sources and lets one thread at a time sample a source, without
 * holding mutex_ while frames render. AnalyzeSource waits for an idle slot, probes the kept
 * analysis unlocked, then claims the slot, samples and publishes. The slot's sampling flag and
 * owner, changed under mutex_, keep other threads out until Publish wakes them. A thread-local
 * list of samplings and the map of waiting threads reveal a source that needs its own analysis,
 * which is then refused until the slots are cleared.
 */
#include "analysis/cache/analysis_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/memory_limit.h"
#include "platform/platform.h"

namespace speed {

namespace {

constexpr double kChangedProbe = 4.0;

bool SameTiming(const SourceAnalysis& a, const SourceInfo& s) {
  return a.frameCount == s.frameCount && a.frameDuration.value == s.frameDuration.value &&
         a.frameDuration.scale == s.frameDuration.scale;
}

// True when the probe frame still looks as it did when the entry was sampled (or cannot be
// checked); false when the source must be sampled again.
bool ProbeUnchanged(const SourceInfo& source, const SourceAnalysis& entry, int32_t probe,
                    FrameSampler& sampler, LogSink& log) {
  if (probe < 0 || probe >= entry.frameCount) return true;
  GrayThumbnail gray;
  ColorThumbnail color;
  if (!sampler.SampleFrame(probe, gray, color)) return true;
  // A probe the store lost cannot be compared: the source is sampled again.
  GrayThumbnail kept;
  const bool readable = entry.thumbs && entry.thumbs->ReadGray(probe, kept, nullptr);
  // -1 stands for both an unreadable probe and thumbnails of different size, and the test below
  // takes it as a change.
  const double mean = readable ? ProbeDifference(gray, kept) : -1.0;
  if (mean >= 0 && mean < kChangedProbe) return true;
  Log(log, "source %ld changed at frame %ld: analysing again", long(source.itemId), long(probe));
  return false;
}

// Frames sampled before they go to the store together: a few megabytes.
constexpr size_t kSampledRun = 64;

// Writes every frame's gray (or colour) thumbnail, in frame order, read a span at a time.
void WriteAll(const std::string& path, ThumbnailStore& store, bool gray, FrameSampler& sampler) {
  std::FILE* file = platform::OpenPrivateFile(path, platform::FileMode::Truncate, false);
  if (!file) return;
  ThumbnailList grays, colors;
  for (int32_t first = 0; first < store.FrameCount(); first += kDefaultSpanFrames) {
    if (!store.Read(first, first + kDefaultSpanFrames, grays, colors, &sampler)) break;
    for (const auto& t : gray ? grays : colors) {
      if (!t.empty()) std::fwrite(t.data(), 1, t.size(), file);
    }
  }
  std::fclose(file);
}

void DumpThumbnails(int32_t itemId, const SourceAnalysis& analysis, FrameSampler& sampler, LogSink& log) {
  std::string base;
  if (!platform::TempFolder(base)) return;
  base += "VelmoSpeed_" + std::to_string(itemId);
  WriteAll(base + ".gray", *analysis.thumbs, true, sampler);
  WriteAll(base + ".rgb", *analysis.thumbs, false, sampler);
  Log(log, "dumped the analysis thumbnails to %s.gray/.rgb", base.c_str());
}

// The sources this thread is sampling now (whole samplings and probes), by cache: a request
// for one of them comes from inside its own sampling.
thread_local std::vector<std::pair<const void*, int32_t>> samplingHere;

// Marks a sampling for as long as the object lives, also when rendering throws. The destructor
// pops the last mark, which is its own only because these objects are locals that end in reverse
// order.
struct SamplingHere {
  SamplingHere(const void* cache, int32_t itemId) { samplingHere.emplace_back(cache, itemId); }
  ~SamplingHere() { samplingHere.pop_back(); }
  SamplingHere(const SamplingHere&) = delete;
  SamplingHere& operator=(const SamplingHere&) = delete;
};

bool IsSamplingHere(const void* cache, int32_t itemId) {
  return std::find(samplingHere.begin(), samplingHere.end(), std::pair{cache, itemId}) !=
         samplingHere.end();
}

}  // namespace

// The reader shares ownership of the store, so it still works after the analysis is let go;
// `sampler` is a bare pointer and must outlive it. Without a store each read returns false.
SpanReader AnalysisReader(const SourceAnalysis& analysis, FrameSampler* sampler) {
  std::shared_ptr<ThumbnailStore> store = analysis.thumbs;
  return [store, sampler](int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color) {
    return store && store->Read(first, end, gray, color, sampler);
  };
}

double ProbeDifference(const GrayThumbnail& a, const GrayThumbnail& b) {
  if (a.size() != b.size() || a.empty()) return -1.0;
  int64_t sum = 0;
  int64_t count = 0;
  for (size_t k = 0; k < a.size(); k += 7) {
    sum += std::abs(int(a[k]) - int(b[k]));
    ++count;
  }
  return double(sum) / double(count);
}

void AnalysisCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.clear();
}

// Slots without an analysis exist as well, since AwaitIdle creates one by looking it up, so the
// map's size would count failed and unfinished sources.
size_t AnalysisCache::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t kept = 0;
  for (const auto& [id, slot] : slots_) kept += slot.analysis ? 1 : 0;
  return kept;
}

std::shared_ptr<SourceAnalysis> AnalysisCache::AnalyzeSource(const SourceInfo& source,
                                                             int32_t probeFrame,
                                                             FrameSampler& sampler, LogSink& log) {
  const int32_t id = source.itemId;
  std::shared_ptr<SourceAnalysis> kept;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!AwaitIdle(lock, id, log)) return nullptr;
    // This copy keeps the analysis alive while the probe runs unlocked, even if Clear or a new
    // Publish takes it out of the slot.
    kept = slots_[id].analysis;
  }
  if (kept && SameTiming(*kept, source)) {
    bool unchanged = false;
    {
      SamplingHere mark(this, id);
      unchanged = ProbeUnchanged(source, *kept, probeFrame, sampler, log);
    }
    // Asked before `unchanged` is used: a probe rendered while its nested request was refused
    // proves nothing about the source.
    if (SamplesItself(id)) return nullptr;
    if (unchanged) return kept;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!AwaitIdle(lock, id, log)) return nullptr;
    Slot& slot = slots_[id];
    // Sampled by another request while this one probed or waited.
    if (slot.analysis && slot.analysis != kept && SameTiming(*slot.analysis, source)) {
      return slot.analysis;
    }
    slot.sampling = true;
    slot.owner = std::this_thread::get_id();
  }
  std::shared_ptr<SourceAnalysis> fresh;
  try {
    fresh = Sample(source, sampler, log);
  } catch (...) {
    // Frees the slot before the exception leaves; otherwise `sampling` would stay set and waiting
    // threads would sleep for ever.
    Publish(id, nullptr);
    throw;
  }
  Publish(id, fresh);
  return fresh;
}

// Returns true with the lock held and no sampling running for the source, so the caller can claim
// the slot at once; false when the source needs itself.
bool AnalysisCache::AwaitIdle(std::unique_lock<std::mutex>& lock, int32_t itemId, LogSink& log) {
  if (IsSamplingHere(this, itemId)) {
    MarkSamplesItself(itemId, log);
    return false;
  }
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    // Looked up again after each wait, because Clear may have erased the slot while the lock was
    // released.
    const Slot& slot = slots_[itemId];
    if (slot.samplesItself) return false;
    if (!slot.sampling) return true;
    if (WaitWouldCycle(itemId)) {
      MarkSamplesItself(itemId, log);
      return false;
    }
    // Recorded under the same lock as the cycle test, so the thread that would close a ring sees
    // the waits of the others.
    waitingFor_[me] = itemId;
    idle_.wait(lock);
    waitingFor_.erase(me);
  }
}

// True when the owner of the source's sampling waits, through other owners, for this thread.
bool AnalysisCache::WaitWouldCycle(int32_t itemId) {
  const std::thread::id me = std::this_thread::get_id();
  // Example: thread A samples source 1 and waits for 2, which B samples. When B asks for 1, the
  // owner is A, A waits for 2, and 2 belongs to B, so the answer is true. An owner that is not
  // waiting ends the chain with false, and the step limit ends a walk round a ring without this
  // thread.
  for (size_t steps = 0; steps <= waitingFor_.size(); ++steps) {
    const Slot& slot = slots_[itemId];
    if (!slot.sampling) return false;
    if (slot.owner == me) return true;
    auto waiting = waitingFor_.find(slot.owner);
    if (waiting == waitingFor_.end()) return false;
    itemId = waiting->second;
  }
  return false;
}

// Needs mutex_ held by the caller, whereas SamplesItself locks it and must be called without it.
// The early return keeps the message to one per slot.
void AnalysisCache::MarkSamplesItself(int32_t itemId, LogSink& log) {
  Slot& slot = slots_[itemId];
  if (slot.samplesItself) return;
  slot.samplesItself = true;
  Log(log, "source %ld samples itself through its compositions: the layer passes through",
      long(itemId));
}

bool AnalysisCache::SamplesItself(int32_t itemId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[itemId].samplesItself;
}

std::shared_ptr<SourceAnalysis> AnalysisCache::Sample(const SourceInfo& source,
                                                      FrameSampler& sampler, LogSink& log) {
  SamplingHere mark(this, source.itemId);
  std::unique_ptr<platform::ScratchFile> scratch = makeScratch ? makeScratch() : nullptr;
  // Thumbnails kept in memory can outgrow the machine on a long source: refused before any
  // is made.
  if (!scratch) {
    RequireMemory(uint64_t(std::max(source.frameCount, 0)) * kThumbnailBytesPerFrame, memoryLimit,
                  "analysing source " + std::to_string(source.itemId) + " (" +
                      std::to_string(source.frameCount) + " frames)");
  }
  auto fresh = std::make_shared<SourceAnalysis>();
  fresh->frameCount = source.frameCount;
  fresh->frameDuration = source.frameDuration;
  fresh->thumbs = std::make_shared<ThumbnailStore>(source.frameCount, std::move(scratch));

  const uint32_t start = platform::TickCount();
  // Frames go to the store a run at a time, which codes a run on many threads.
  ThumbnailList grays(kSampledRun), colors(kSampledRun);
  size_t held = 0;
  for (int32_t i = 0; i < source.frameCount; ++i) {
    GrayThumbnail& gray = grays[held];
    ColorThumbnail& color = colors[held];
    gray.clear();
    color.clear();
    // The result is judged only after SamplesItself, so that a frame that failed because of the
    // nesting is not logged as a render failure.
    const bool sampled = sampler.SampleFrame(i, gray, color);
    if (sampled) ++held;
    // A frame that needed this very sampling is not a picture of the source.
    if (SamplesItself(source.itemId)) return nullptr;
    if (!sampled) {
      Log(log, "could not render source frame %ld for analysis", long(i));
      return nullptr;
    }
    if (sampler.Aborted()) return nullptr;
    if (held == kSampledRun || i + 1 == source.frameCount) {
      // With 150 frames the runs start at 0, 64 and 128; the last holds 22, and 149 + 1 - 22 =
      // 128.
      fresh->thumbs->PutRun(i + 1 - int32_t(held), grays, colors, held);
      held = 0;
    }
  }
  const uint32_t elapsed = platform::TickCount() - start;
  Log(log, "analysed source %ld: %ld frames (%.3f fps) in %lu ms", long(source.itemId),
      long(fresh->frameCount),
      double(fresh->frameDuration.scale) / double(fresh->frameDuration.value),
      static_cast<unsigned long>(elapsed));
  if (platform::HasEnvironmentVariable("VELMO_SPEED_DUMP")) DumpThumbnails(source.itemId, *fresh, sampler, log);
  return fresh;
}

void AnalysisCache::Publish(int32_t itemId, std::shared_ptr<SourceAnalysis> fresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[itemId];
  slot.sampling = false;
  slot.owner = std::thread::id();
  if (fresh) {
    fresh->generation = ++generations_;
    slot.analysis = std::move(fresh);
  }
  // Waiters for different sources share idle_, so waking just one could pick the wrong thread and
  // leave the right one asleep.
  idle_.notify_all();
}

}  // namespace speed
