#include "detect/detection.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/change_score.h"
#include "detect/checked_thumbnails.h"
#include "detect/fine_detail.h"
#include "detect/held_match.h"
#include "detect/main_subject.h"
#include "detect/scene_cuts.h"

namespace speed {

namespace {

constexpr int32_t kMaxShakeRadius = 53;

// Shift and novelty of every pair of neighbouring frames not separated by a cut, in parallel;
// each body writes only its own slots. Shifts the scene-cut pass already searched with the same
// radius are taken from it: the search is a pure function of the pair and the radius.
void MeasurePairs(const ThumbnailList& gray, const std::vector<Shift>& cutPassShifts, int32_t radius,
                  SmartMeasures& m) {
  const int32_t n = int32_t(gray.size());
  m.frameShift.assign(size_t(n), Shift{});
  m.changeScore.assign(size_t(n), 0.0);
  const bool reuse = radius == kSceneCutShiftRadius && cutPassShifts.size() == size_t(n);
  RunParallel(1, n, [&](int32_t i) {
    const size_t k = size_t(i);
    if (m.cuts[k] != 0) return;
    const Shift s = reuse ? cutPassShifts[k] : ShiftSearch(gray[k - 1], gray[k], radius);
    m.frameShift[k] = s;
    m.changeScore[k] = ChangeScore(m.halves[k - 1], m.halves[k], s.dx / 2, s.dy / 2);
  });
}

// Novelty needed for a new drawing in the shot of frames [first, end).
double ShotThreshold(const std::vector<double>& changeScore, int32_t first, int32_t end,
                     const SmartConstants& c) {
  std::vector<double> scores;
  for (int32_t i = first + 1; i < end; ++i) {
    if (changeScore[size_t(i)] > c.noiseFloor) scores.push_back(changeScore[size_t(i)]);
  }
  std::sort(scores.begin(), scores.end());
  const double upper = scores.empty() ? 0.0 : scores[scores.size() * 3 / 4];
  return std::max(upper * c.percentileFactor, c.noiseFloor);
}

struct ShotInput {
  const ThumbnailList& gray;
  const std::vector<HalfMap>& halves;
  const SmartMeasures& pairs;
  const std::vector<Shift>& trackedShift;
  const std::vector<uint8_t>* veto;
  const SmartConstants& constants;
};

// Continues the walk over a shot of frames [first, end) at frame from, appending its
// drawings in order; drawings already holds those of [first, from) (at least first), so that
// its last entry is the latest drawing. Up to a frame the veto marks, the walk takes the
// same steps with and without the veto, so a walk may start there from the unvetoed result.
void WalkShotFrom(const ShotInput& in, int32_t end, int32_t from, double threshold,
                  std::vector<int32_t>& drawings) {
  assert(!drawings.empty() && drawings.back() < from);
  int32_t last = drawings.back();
  double sum = 0.0;
  for (int32_t i = last + 1; i < from; ++i) sum += in.pairs.changeScore[size_t(i)];
  for (int32_t i = from; i < end; ++i) {
    const size_t k = size_t(i);
    sum += in.pairs.changeScore[k];
    const int32_t dx = in.trackedShift[k].dx - in.trackedShift[size_t(last)].dx;
    const int32_t dy = in.trackedShift[k].dy - in.trackedShift[size_t(last)].dy;
    if (in.veto != nullptr && (*in.veto)[k] != 0) continue;
    const int32_t cx = std::clamp(dx, -80, 80), cy = std::clamp(dy, -45, 45);
    const int32_t margin = std::max({in.constants.minHeldMargin, std::abs(cx), std::abs(cy)}) + 2;
    if (HeldMatch(in.gray[size_t(last)], in.gray[k], {cx, cy}, margin) <= in.constants.holdTolerance)
      continue;
    double novelty = in.pairs.changeScore[k];
    if (i != last + 1) {
      const int32_t hx = std::clamp(dx / 2, -53, 53), hy = std::clamp(dy / 2, -30, 30);
      novelty = std::min(ChangeScore(in.halves[size_t(last)], in.halves[k], hx, hy), sum);
    }
    if (novelty >= threshold) {
      drawings.push_back(i);
      last = i;
      sum = 0.0;
    }
  }
}

// The drawings of the shot of frames [first, end) in order. With the result of the same
// measures without veto, the walk starts at the first vetoed frame of the shot (none walked
// when the veto leaves the shot alone).
std::vector<int32_t> WalkShot(const ShotInput& in, int32_t first, int32_t end, const DrawingList* unvetoed) {
  int32_t from = first + 1;
  std::vector<int32_t> drawings;
  if (unvetoed != nullptr) {
    from = end;
    for (int32_t i = first + 1; i < end; ++i) {
      if (in.veto != nullptr && (*in.veto)[size_t(i)] != 0) {
        from = i;
        break;
      }
    }
    const auto begin = std::lower_bound(unvetoed->drawings.begin(), unvetoed->drawings.end(), first);
    const auto stop = std::lower_bound(begin, unvetoed->drawings.end(), from);
    drawings.assign(begin, stop);
    assert(!drawings.empty() && drawings.front() == first);
    if (drawings.empty() || drawings.front() != first) {
      // Not the result of these measures after all: the whole shot is walked.
      drawings = {first};
      from = first + 1;
    } else if (from == end) {
      return drawings;
    }
  } else {
    drawings.push_back(first);
  }
  WalkShotFrom(in, end, from, ShotThreshold(in.pairs.changeScore, first, end, in.constants), drawings);
  return drawings;
}

DrawingList DecideSmart(const ThumbnailList& gray, const SmartMeasures& m, const DetectionSettings& settings,
                        const std::vector<uint8_t>* veto, const DrawingList* unvetoed) {
  const int32_t n = int32_t(gray.size());
  DrawingList result;
  result.shotIndex.assign(size_t(n), 0);
  if (n == 0) return result;
  const SmartConstants constants = SmartConstantsFor(settings);
  std::vector<Shift> trackedShift(static_cast<size_t>(n));
  std::vector<int32_t> shotStarts = {0};
  for (size_t i = 1; i < size_t(n); ++i) {
    result.shotIndex[i] = result.shotIndex[i - 1] + (m.cuts[i] != 0 ? 1 : 0);
    if (m.cuts[i] == 0) {
      trackedShift[i] = {trackedShift[i - 1].dx + m.frameShift[i].dx,
                         trackedShift[i - 1].dy + m.frameShift[i].dy};
    } else {
      shotStarts.push_back(int32_t(i));
    }
  }
  shotStarts.push_back(n);
  // Shots are walked independently, in parallel, and joined in order.
  const ShotInput input{gray, m.halves, m, trackedShift, veto, constants};
  const int32_t shots = int32_t(shotStarts.size()) - 1;
  std::vector<std::vector<int32_t>> shotDrawings(static_cast<size_t>(shots));
  RunParallel(0, shots, [&](int32_t s) {
    shotDrawings[size_t(s)] = WalkShot(input, shotStarts[size_t(s)], shotStarts[size_t(s) + 1], unvetoed);
  });
  for (const std::vector<int32_t>& d : shotDrawings) result.drawings.insert(result.drawings.end(), d.begin(), d.end());
  return result;
}

}  // namespace

SmartMeasures MeasureSmart(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                           const DetectionSettings& settings, const SceneCutPass* cutPass) {
  const CheckedThumbnails checked(grayThumbs, colorThumbs);
  const ThumbnailList& gray = checked.Gray();
  const size_t n = gray.size();
  SmartMeasures m;
  std::vector<Shift> cutPassShifts;
  const bool given = cutPass != nullptr && cutPass->cuts.size() == n && cutPass->pairShifts.size() == n;
  if (!settings.protectSceneCuts) {
    m.cuts.assign(n, 0);
  } else if (given) {
    m.cuts = cutPass->cuts;
    cutPassShifts = cutPass->pairShifts;
  } else {
    m.cuts = DetectSceneCuts(gray, checked.Color(), cutPassShifts);
  }
  m.halves.resize(n);
  RunParallel(0, int32_t(n), [&](int32_t i) { m.halves[size_t(i)] = MakeHalfMap(gray[size_t(i)]); });
  MeasurePairs(gray, cutPassShifts, SmartConstantsFor(settings).shiftRadius, m);
  return m;
}

DrawingList DetectSmartMeasured(const ThumbnailList& grayThumbs, const SmartMeasures& measures,
                                const DetectionSettings& settings, const std::vector<uint8_t>* veto,
                                const DrawingList* unvetoed) {
  const size_t n = grayThumbs.size();
  assert(veto == nullptr || veto->size() == n);
  const bool measuresFit = measures.cuts.size() == n && measures.halves.size() == n &&
                           measures.frameShift.size() == n && measures.changeScore.size() == n;
  assert(measuresFit);
  const CheckedThumbnails checked(grayThumbs, {});
  // A veto of another length (never made by the refinement) is ignored rather than misread.
  const bool vetoUsable = veto != nullptr && veto->size() == n;
  if (!measuresFit) {
    return DecideSmart(checked.Gray(), MeasureSmart(checked.Gray(), {}, settings), settings,
                       vetoUsable ? veto : nullptr, nullptr);
  }
  // An unvetoed result that cannot be the one of these measures is not used.
  const bool unvetoedUsable = unvetoed != nullptr && vetoUsable && unvetoed->shotIndex.size() == n &&
                              !unvetoed->drawings.empty() && unvetoed->drawings.front() == 0;
  return DecideSmart(checked.Gray(), measures, settings, vetoUsable ? veto : nullptr,
                     unvetoedUsable ? unvetoed : nullptr);
}

double ClampedSensitivity(double sensitivity) {
  const double s = sensitivity > 0.0 ? sensitivity : 0.0;
  return std::min(s, 1.0);
}

SmartConstants SmartConstantsFor(const DetectionSettings& settings) {
  const double s = ClampedSensitivity(settings.sensitivity);
  const double a = 1.0 - s;
  const bool automatic = settings.shakeRadius < 0;
  const int32_t radius = std::min(settings.shakeRadius, kMaxShakeRadius);
  return {s,
          0.004 * std::pow(4.0, 2.0 * (0.5 - s)),
          0.005 + 0.01 * a,
          0.1 + 0.5 * a,
          automatic ? 32 : radius,
          automatic ? 12 : radius};
}

DrawingList DetectSmart(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                        const DetectionSettings& settings, const std::vector<uint8_t>* veto) {
  return DetectSmartMeasured(grayThumbs, MeasureSmart(grayThumbs, colorThumbs, settings), settings, veto);
}

DrawingList DetectDrawings(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                           const DetectionSettings& settings, const SceneCutPass* cutPass) {
  const int32_t n = int32_t(grayThumbs.size());
  if (n == 0) return {};
  if (settings.mode == kDetectionOff) {
    DrawingList all;
    all.drawings.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) all.drawings[size_t(i)] = i;
    all.shotIndex.assign(size_t(n), 0);
    return all;
  }
  if (settings.fineDetail) return DetectFineDetail(grayThumbs, colorThumbs, settings, cutPass);
  const SmartMeasures measures = MeasureSmart(grayThumbs, colorThumbs, settings, cutPass);
  DrawingList smart = DetectSmartMeasured(grayThumbs, measures, settings, nullptr, nullptr);
  if (settings.mainSubjectOnly && n >= 2)
    return RefineMainSubject(grayThumbs, colorThumbs, settings, smart, &measures);
  return smart;
}

}  // namespace speed
