/*
 * Samples one gray and one colour thumbnail per source frame and serves later requests from the
 * kept entry while it still fits the source. AnalyzeSource looks the entry up by item id, compares
 * its timing, then renders one probe frame and compares it with the stored gray thumbnail. A
 * mismatch leads to a new sampling, built in a local object and moved into the map once the last
 * frame is done. One mutex covers lookup, probe and sampling alike, so requests run one after
 * another.
 */
#include "analysis/analysis_cache.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/memory_limit.h"
#include "platform/platform.h"

namespace speed {

namespace {

// Mean gray difference per compared byte at which a probe counts as changed: 3.9 keeps the entry,
// 4.0 has the source sampled again.
constexpr double kChangedProbe = 4.0;

// Value and scale are compared apart, not as a ratio, so 1/25 against 2/50 counts as a new rate
// and costs a new sampling.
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
  // Thumbnails of different size, or empty ones, give -1, which fails the test below and so counts
  // as a change.
  const double mean = ProbeDifference(gray, entry.grayThumbs[size_t(probe)]);
  if (mean >= 0 && mean < kChangedProbe) return true;
  Log(log, "source %ld changed at frame %ld: analysing again", long(source.itemId), long(probe));
  return false;
}

void WriteAll(const std::string& path, const ThumbnailList& thumbs) {
  std::FILE* file = platform::OpenPrivateFile(path, platform::FileMode::Truncate, false);
  if (!file) return;
  for (const auto& t : thumbs) {
    if (!t.empty()) std::fwrite(t.data(), 1, t.size(), file);
  }
  std::fclose(file);
}

void DumpThumbnails(int32_t itemId, const SourceAnalysis& analysis, LogSink& log) {
  std::string base;
  if (!platform::TempFolder(base)) return;
  base += "VelmoSpeed_" + std::to_string(itemId);
  WriteAll(base + ".gray", analysis.grayThumbs);
  WriteAll(base + ".rgb", analysis.colorThumbs);
  Log(log, "dumped the analysis thumbnails to %s.gray/.rgb", base.c_str());
}

}  // namespace

double ProbeDifference(const GrayThumbnail& a, const GrayThumbnail& b) {
  if (a.size() != b.size() || a.empty()) return -1.0;
  int64_t sum = 0;
  int64_t count = 0;
  // With 15 bytes the loop reads indices 0, 7 and 14; differences of 3, 6 and 0 give 9 / 3 = 3.0.
  for (size_t k = 0; k < a.size(); k += 7) {
    sum += std::abs(int(a[k]) - int(b[k]));
    ++count;
  }
  return double(sum) / double(count);
}

void AnalysisCache::Clear() {
  std::lock_guard<std::mutex> lock(analysisMutex);
  entries_.clear();
}

size_t AnalysisCache::Count() {
  std::lock_guard<std::mutex> lock(analysisMutex);
  return entries_.size();
}

SourceAnalysis* AnalysisCache::AnalyzeSource(const SourceInfo& source, int32_t probeFrame,
                                             FrameSampler& sampler, LogSink& log) {
  std::lock_guard<std::mutex> lock(analysisMutex);
  auto found = entries_.find(source.itemId);
  if (found != entries_.end() && SameTiming(found->second, source) &&
      ProbeUnchanged(source, found->second, probeFrame, sampler, log)) {
    return &found->second;
  }

  // A long source's thumbnails can outgrow the machine: refused before any is made.
  RequireMemory(uint64_t(std::max(source.frameCount, 0)) * kThumbnailBytesPerFrame, memoryLimit,
                "analysing source " + std::to_string(source.itemId) + " (" +
                    std::to_string(source.frameCount) + " frames)");
  // Filled aside, so a failed or aborted sampling leaves the old entry as it was.
  SourceAnalysis fresh;
  fresh.frameCount = source.frameCount;
  fresh.frameDuration = source.frameDuration;
  fresh.grayThumbs.resize(size_t(std::max(source.frameCount, 0)));
  fresh.colorThumbs.resize(size_t(std::max(source.frameCount, 0)));

  const uint32_t start = platform::TickCount();
  for (int32_t i = 0; i < source.frameCount; ++i) {
    if (!sampler.SampleFrame(i, fresh.grayThumbs[size_t(i)], fresh.colorThumbs[size_t(i)])) {
      Log(log, "could not render source frame %ld for analysis", long(i));
      return nullptr;
    }
    if (sampler.Aborted()) return nullptr;
  }
  const uint32_t elapsed = platform::TickCount() - start;
  Log(log, "analysed source %ld: %ld frames (%.3f fps) in %lu ms", long(source.itemId),
      long(fresh.frameCount), double(fresh.frameDuration.scale) / double(fresh.frameDuration.value),
      static_cast<unsigned long>(elapsed));
  if (platform::HasEnvironmentVariable("VELMO_SPEED_DUMP")) DumpThumbnails(source.itemId, fresh, log);

  // Refill in place: the entry keeps its address for the life of the process.
  SourceAnalysis& entry = entries_[source.itemId];
  // The move replaces the whole struct, so detectionValid goes back to false and a detection
  // result made from the old thumbnails cannot be taken for the new ones.
  entry = std::move(fresh);
  return &entry;
}

}  // namespace speed
