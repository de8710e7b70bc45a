/*
 * Runs drawing detection and camera-path measurement on a source too long to hold in memory.
 * Detection with protected cuts reads the source twice: a first pass in small chunks gathers pair
 * measures, from which the cuts and then the span starts are decided, and a second reads one span
 * at a time and detects it with its slice of those results. Span answers are joined by shifting
 * frame and shot numbers, so spans must be handled in source order. A failed read ends either job
 * with false.
 */
#include "detect/span_detection.h"

#include <algorithm>
#include <string>

#include "common/memory_limit.h"
#include "common/parallel.h"
#include "detect/checked_thumbnails.h"
#include "detect/scene_cuts.h"
#include "detect/transitions.h"

namespace speed {

namespace {

// The scene-cut pass streams in chunks of this many frames.
constexpr int32_t kPassChunk = 256;

// What stands for the colour thumbnails when not all of them are usable.
const ThumbnailList kNoColor;

// Reads frames [first, end); a reader that hands over another number of frames fails too.
bool ReadSpan(const SpanReader& read, int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color) {
  const size_t n = size_t(end - first);
  // The colour list must have an entry per frame too, even when the caller goes on to ignore
  // colour.
  return read(first, end, gray, color) && gray.size() == n && color.size() == n;
}

struct SourcePass {
  ScenePairs pairs;
  std::vector<double> contrast;  // Fine Detail only
};

bool StreamPass(int32_t frames, const SpanReader& read, bool colorFull, bool contrast, SourcePass& pass) {
  pass.pairs = EmptyScenePairs(frames);
  if (contrast) pass.contrast.assign(size_t(frames), 0.0);
  ThumbnailList gray, color;
  for (int32_t first = 0; first < frames; first += kPassChunk) {
    const int32_t end = std::min(frames, first + kPassChunk);
    // Pair i needs frame i - 1, so each chunk after the first rereads the last frame of the one
    // before: the second chunk measures 256 to 511 but reads from 255.
    const int32_t from = std::max(first - 1, 0);
    if (!ReadSpan(read, from, end, gray, color)) return false;
    // As DetectDrawings reads them: odd gray sizes are black frames, colour only when all is full.
    const CheckedThumbnails checked(gray, colorFull ? color : kNoColor);
    MeasureScenePairs(checked.Gray(), checked.Color(), from, first, end, pass.pairs);
    if (contrast) {
      RunParallel(first, end, [&](int32_t i) {
        pass.contrast[size_t(i)] = ThumbnailContrast(checked.Gray()[size_t(i - from)]);
      });
    }
  }
  return true;
}

// The source's cut pass for frames [first, end), as a span sees it from its own first frame.
SceneCutPass SliceOf(const std::vector<uint8_t>& cuts, const std::vector<Shift>& shifts, int32_t first, int32_t end) {
  // Entry `first` describes the pair with frame first - 1, which the span doesn't hold, so it is
  // cleared below. The span must have at least one frame.
  SceneCutPass slice{{cuts.begin() + first, cuts.begin() + end}, {shifts.begin() + first, shifts.begin() + end}};
  slice.cuts[0] = 0;
  slice.pairShifts[0] = Shift{};
  return slice;
}

void RequireSpanMemory(int32_t frames, uint64_t limit, const char* what) {
  RequireMemory(uint64_t(frames) * kSpanBytesPerFrame, limit,
                std::string(what) + " a shot of " + std::to_string(frames) + " frames");
}

int32_t LongestSpan(const std::vector<int32_t>& starts, int32_t frames) {
  int32_t longest = 0;
  for (size_t s = 0; s < starts.size(); ++s)
    longest = std::max(longest, (s + 1 < starts.size() ? starts[s + 1] : frames) - starts[s]);
  return longest;
}

}  // namespace

std::vector<int32_t> SpanStarts(const std::vector<uint8_t>& cuts, const std::vector<double>* contrast,
                                int32_t spanFrames) {
  const int32_t n = int32_t(cuts.size());
  // Dip middles up to each frame, to ask whether any lies near a cut.
  std::vector<int32_t> blanks;
  if (contrast != nullptr) {
    // Running count: blanks[k] is the number of dip middles among frames 0 to k - 1, so equal
    // counts at two ends mean none between them.
    blanks.assign(size_t(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i) blanks[size_t(i) + 1] = blanks[size_t(i)] + (DipMiddle(*contrast, i) ? 1 : 0);
  }
  auto safe = [&](int32_t c) {
    if (contrast == nullptr) return true;
    // The window includes both ends: for a cut at 100 it covers frames 52 to 148, clamped to the
    // source.
    const int32_t lo = std::max(c - kTransitionReach, 0), hi = std::min(c + kTransitionReach + 1, n);
    return blanks[size_t(hi)] == blanks[size_t(lo)];
  };
  std::vector<int32_t> starts = {0};
  int32_t last = -1;  // the latest usable cut after the current span's start
  for (int32_t c = 1; c < n; ++c) {
    if (cuts[size_t(c)] == 0 || !safe(c)) continue;
    // Greedy: a span is closed at the last usable cut once the next one lies too far. With
    // spanFrames 1200, 3500 frames and cuts at 500, 1100, 1300 and 3000, the starts are 0, 1100,
    // 1300 and 3000; the shot from 1300 stays whole at 1700 frames. The second test fails only
    // while no usable cut has been seen and last is still -1.
    if (c - starts.back() > spanFrames && last > starts.back()) starts.push_back(last);
    last = c;
  }
  if (n - starts.back() > spanFrames && last > starts.back()) starts.push_back(last);
  return starts;
}

bool DetectDrawingsBySpans(int32_t frames, const SpanReader& read, bool colorFull, const DetectionSettings& settings,
                           uint64_t memoryLimit, DrawingList& result, int32_t spanFrames) {
  result = {};
  if (frames <= 0) return true;
  ThumbnailList gray, color;
  // Needs only the frame count, so nothing is read and empty thumbnails stand in.
  if (settings.mode == kDetectionOff) return (result = DetectDrawings(ThumbnailList(size_t(frames)), {}, settings), true);
  if (!settings.protectSceneCuts) {
    RequireSpanMemory(frames, memoryLimit, "detecting the drawings of");
    if (!ReadSpan(read, 0, frames, gray, color)) return false;
    result = DetectDrawings(gray, colorFull ? color : kNoColor, settings);
    return true;
  }
  SourcePass pass;
  if (!StreamPass(frames, read, colorFull, settings.fineDetail, pass)) return false;
  const std::vector<uint8_t> cuts = DecideSceneCuts(pass.pairs);
  const std::vector<int32_t> starts = SpanStarts(cuts, settings.fineDetail ? &pass.contrast : nullptr, spanFrames);
  // Spans are held one at a time, so the longest decides, and it is checked before any span is
  // read.
  RequireSpanMemory(LongestSpan(starts, frames), memoryLimit, "detecting the drawings of");
  result.shotIndex.reserve(size_t(frames));
  int32_t shotBase = 0;
  for (size_t s = 0; s < starts.size(); ++s) {
    const int32_t first = starts[s];
    const int32_t end = s + 1 < starts.size() ? starts[s + 1] : frames;
    if (!ReadSpan(read, first, end, gray, color)) return false;
    const SceneCutPass slice = SliceOf(cuts, pass.pairs.shifts, first, end);
    const DrawingList span = DetectDrawings(gray, colorFull ? color : kNoColor, settings, &slice);
    for (int32_t d : span.drawings) result.drawings.push_back(first + d);
    for (int32_t shot : span.shotIndex) result.shotIndex.push_back(shotBase + shot);
    // Each span numbers its shots from 0: after one ending with shot 2, the next span's shot 0
    // becomes 3.
    shotBase = result.shotIndex.back() + 1;
  }
  return true;
}

bool MeasureCameraPathBySpans(int32_t frames, const SpanReader& read, const std::vector<int32_t>& shotIndex,
                              int32_t radius, std::vector<CameraOffset>& path) {
  // Receives the colour thumbnails the reader also delivers; they are not used, and each read
  // reuses the list.
  ThumbnailList color;
  const GrayReader gray = [&](int32_t first, int32_t end, ThumbnailList& list) {
    return ReadSpan(read, first, end, list, color);
  };
  return MeasureCameraPathStreamed(frames, gray, shotIndex, radius, path);
}

}  // namespace speed
