// Which source frames are new drawings and which only hold the previous one, decided per shot
// from the analysis thumbnails.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/measures.h"
#include "analysis/thumbnails.h"
#include "detect/scene_cuts.h"

namespace speed {

constexpr int32_t kDetectionOff = 0;     // every source frame is a drawing
constexpr int32_t kDetectionActive = 3;  // Smart or Main Subject Only

// What detection is asked to do; a snapshot of the effect's parameters. The defaults are the
// values a freshly built analysis entry holds.
struct DetectionSettings {
  int32_t mode = kDetectionActive;  // kDetectionOff, or any other value to detect
  double sensitivity = 0.5;         // 0..1; below 0 acts as 0, above 1 as 1
  int32_t shakeRadius = -1;         // camera-shake radius in gray thumbnail pixels; < 0 = auto
  bool protectSceneCuts = true;     // split the source into shots at detected cuts
  bool mainSubjectOnly = true;      // also veto drawings driven by secondary elements
  bool fineDetail = false;          // the Fine Detail detector instead of Smart (see fine_detail.h)

  bool operator==(const DetectionSettings&) const = default;
};

// The answer for a source of n frames: the new drawings (ascending, starting with 0 when n > 0,
// including the first frame of every shot) and the shot of every frame (0 at frame 0, growing
// by one exactly where a protected cut starts a shot). Both empty when n = 0.
struct DrawingList {
  std::vector<int32_t> drawings;
  std::vector<int32_t> shotIndex;

  bool operator==(const DrawingList&) const = default;
};

// The values detection derives from its settings.
struct SmartConstants {
  double sensitivity;       // clamped to 0..1
  double holdTolerance;     // largest held-match result that still counts as held
  double noiseFloor;        // pair novelty at or below which a pair takes no part in the threshold
  double percentileFactor;  // share of the shot's upper-quartile novelty that makes a drawing
  int32_t shiftRadius;      // shift search between neighbouring frames
  int32_t minHeldMargin;    // smallest border the held-frame test leaves out
};
SmartConstants SmartConstantsFor(const DetectionSettings& settings);

// Sensitivity limited to 0..1 (anything not above 0, NaN included, is 0).
double ClampedSensitivity(double sensitivity);

// The detection driver for the "Remove Dead Frames" choices. Thumbnails of the wrong size
// (which the analysis never produces) are read as black frames; colour thumbnails are used only
// when every frame has a full one. With `cutPass` (one entry per thumbnail) protected cuts are
// taken from it rather than found: the thumbnails may then be a span of whole shots of a longer
// source, and the answer is that span's part of the source's.
DrawingList DetectDrawings(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                           const DetectionSettings& settings, const SceneCutPass* cutPass = nullptr);

// Smart detection: held-frame test against the last drawing, camera-insensitive novelty and a
// per-shot adaptive threshold. A non-null veto (one byte per frame) keeps the frames it marks
// from becoming drawings. Same input treatment as DetectDrawings.
DrawingList DetectSmart(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                        const DetectionSettings& settings, const std::vector<uint8_t>* veto);

// What smart detection measures before it decides: the cut flags, every frame's HalfMap and
// the shift and novelty of every neighbouring pair. A pure function of the thumbnails and the
// settings, so a second run with other vetoes may reuse it and get the same answer.
struct SmartMeasures {
  std::vector<uint8_t> cuts;
  std::vector<std::vector<float>> halves;
  std::vector<Shift> frameShift;
  std::vector<double> changeScore;
};
SmartMeasures MeasureSmart(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                           const DetectionSettings& settings, const SceneCutPass* cutPass = nullptr);

// Smart detection from measures made by MeasureSmart for these thumbnails and settings.
// unvetoed, when given with a veto, must be the result of the same call without veto: the
// shots are then decided again only from their first vetoed frame on.
DrawingList DetectSmartMeasured(const ThumbnailList& grayThumbs, const SmartMeasures& measures,
                                const DetectionSettings& settings, const std::vector<uint8_t>* veto,
                                const DrawingList* unvetoed = nullptr);

}  // namespace speed
