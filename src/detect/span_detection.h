// Detection and the camera path of a source read a span of whole shots at a time, so that
// what is held in memory follows the span, never the source's length: the scene-cut pass
// streams over the source keeping a few numbers a frame, the source is split at cuts into
// spans of about `spanFrames` frames, and each span is detected with the source's cuts given.
// The answers are those of DetectDrawings and MeasureCameraPath over the whole source: shots
// are decided on their own, and a span ends only at a cut that no transition reaches.
// Unprotected cuts make the whole source one shot, so one span; so does a shot longer than
// any span.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/thumbnails.h"
#include "detect/camera_path.h"
#include "detect/detection.h"

namespace speed {

// Reads the thumbnails of frames [first, end) into the lists (replacing them, one entry a
// frame); false when it cannot, which ends the detection without an answer.
using SpanReader = std::function<bool(int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color)>;

// What a span is expected to hold a frame while it is detected: its thumbnails and about as
// much again of measures. A span needing more than the process's memory limit is refused
// (OutOfMemory) before it is read.
constexpr uint64_t kSpanBytesPerFrame = 2 * kThumbnailBytesPerFrame;

// Spans this long by default: about a minute at 24 fps, a few hundred megabytes of thumbnails
// and measures at most.
constexpr int32_t kDefaultSpanFrames = 1200;

// DetectDrawings of a source of `frames` frames read through `read`. `colorFull` tells whether
// every colour thumbnail of the source has its full size (colour is used only then, as
// DetectDrawings does). False when a read failed.
bool DetectDrawingsBySpans(int32_t frames, const SpanReader& read, bool colorFull, const DetectionSettings& settings,
                           uint64_t memoryLimit, DrawingList& result, int32_t spanFrames = kDefaultSpanFrames);

// MeasureCameraPath of the source's gray thumbnails with these shots, read a few hundred frames
// at a time (MeasureCameraPathStreamed), whatever the shots' length. False when a read failed.
bool MeasureCameraPathBySpans(int32_t frames, const SpanReader& read, const std::vector<int32_t>& shotIndex,
                              int32_t radius, std::vector<CameraOffset>& path);

// The first frames of the spans DetectDrawingsBySpans cuts a source into, 0 first: cuts at
// least `spanFrames` apart where possible; for Fine Detail only cuts at least
// kTransitionReach frames from every dip middle (`contrast` one value per frame).
std::vector<int32_t> SpanStarts(const std::vector<uint8_t>& cuts, const std::vector<double>* contrast,
                                int32_t spanFrames);

}  // namespace speed
