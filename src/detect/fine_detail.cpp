#include "detect/fine_detail.h"

#include <algorithm>
#include <cmath>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/aligned_residual.h"
#include "detect/checked_thumbnails.h"
#include "detect/scene_cuts.h"
#include "detect/transitions.h"

namespace speed {

namespace {

// A new drawing leaves, in at least one 8 x 8 block, a residual sum this far above what held
// frames of the same shot leave there (at sensitivity 0.5). Of 150, 250 and 400 tried on the
// labelled clips, 400 missed 13 of the eye close-up's drawings (eyelids under zoom and on a
// still camera) and 250 still 7; at 150 no held frame under a camera effect or a fade is
// above it.
constexpr double kNewDrawingExcess = 150.0;
// Added to the held floor of every block, for the spread of compression noise between held
// frames: on the still shot of the labelled close-up, held frames leave 5 to 46 in their
// largest block.
constexpr double kFloorMargin = 30.0;
// The floor of a shot too short to have held frames to learn from: 4 gray levels per pixel,
// the bound kAlikeBlockSum also uses.
constexpr double kShortShotFloor = 256.0;
constexpr int32_t kMinHeldPairs = 2;
// A held pair leaves at most this in its largest block once the camera and the exposure are
// taken out (8 gray levels a pixel): on the labelled clips and those of other art, the
// quietest pair of every shot with held frames leaves 0 to 394, while in shots animated on ones
// or of noise-like pictures even the quietest leaves 912 and more. A shot with fewer such pairs
// than a floor needs has no held frame to learn from.
constexpr double kHeldCeiling = 512.0;
// What marks a transition's own frames.
constexpr uint8_t kDipFrame = 1;
constexpr uint8_t kDissolveFrame = 2;
// Against the floor of the other held pairs, truly held pairs of the labelled clips stand out
// by at most 2.6 times (a shaking pan); the drawings this finds stand out by 6.8 and 12.4.
constexpr double kOwnFloorRatio = 3.0;
// A held floor learnt once from the quieter half of the pairs (by their largest block), then
// again from the pairs the first pass kept as held.
constexpr int32_t kFloorPasses = 2;
// A change of exposure this large in one frame, between frames that are otherwise alike and
// next to frames of steady exposure, is a cut to the same layout in other colours (the two
// labelled ones: gain 0.60 and 0.64, with 0.88 and 0.99 of their blocks alike; flicker stays
// within 0.93 .. 1.08 and fades ramp over many frames).
constexpr double kColourCutLogGain = 0.3;
constexpr double kSteadyLogGain = 0.1;
constexpr double kAlikeBlocks = 0.8;   // share of blocks whose residual is under 4 levels a pixel
constexpr double kAlikeBlockSum = 256.0;
// A pair is explained where at least this share of its blocks is left under 8 levels a pixel.
// On the labelled clips the hard cuts explain 0.26 to 0.65 (the cut to another framing the cut
// pass missed: 0.61); of the other pairs whose shift lies at the search's bound, those that
// explain less are in dissolves and fades (left to the transitions) and after flashes (0.39 and
// 0.40, told apart by the frame two before).
constexpr double kExplainedBlocks = 0.8;
constexpr double kExplainedBlockSum = 512.0;
// How far along a shot a pair that found no move looks for its neighbours' move. Of 1 and 4
// tried on the labelled clips of other art, 4 let held frames under a sliding background be
// called new more often on the set kept aside (25 % against 12 %): a move a whole hold away
// is less often the background's. On 2s and 3s every held pair has a new drawing's pair beside it.
constexpr int32_t kLayerReach = 1;
// Between two frames of less gray standard deviation than this (the dark ends of fades) the
// whole-pixel search locks on noise: the labelled fades from and to black get shifts of up to
// 32 pixels at contrasts of 2.5 to 8.8, and none at higher contrasts. Such a pair is also
// measured unmoved.
// A flash (one faint frame between bright ones) is a picture of its own, and keeps its search.
constexpr double kUnsureShiftContrast = 16.0;

double Total(const AlignedResidual& r) {
  double s = 0.0;
  for (float v : r.blocks) s += v;
  return s;
}

double Largest(const AlignedResidual& r) {
  return r.blocks.empty() ? 0.0 : double(*std::max_element(r.blocks.begin(), r.blocks.end()));
}

struct PairMeasures {
  std::vector<uint8_t> cuts;
  std::vector<Shift> shifts;
  std::vector<AlignedResidual> residuals;  // empty blocks at frame 0 and at cuts
  std::vector<double> contrasts;           // ThumbnailContrast of every frame
};

PairMeasures MeasurePairs(const ThumbnailList& gray, const ThumbnailList& color, bool protectCuts,
                          const SceneCutPass* cutPass) {
  const int32_t n = int32_t(gray.size());
  PairMeasures m;
  // The cut pass searches the shift of every pair, cut or not; unprotected cuts reuse them.
  if (cutPass != nullptr && cutPass->cuts.size() == size_t(n) && cutPass->pairShifts.size() == size_t(n)) {
    m.cuts = cutPass->cuts;
    m.shifts = cutPass->pairShifts;
  } else {
    m.cuts = DetectSceneCuts(gray, color, m.shifts);
  }
  if (!protectCuts) m.cuts.assign(size_t(n), 0);
  if (m.shifts.size() != size_t(n)) m.shifts.assign(size_t(n), Shift{});
  m.residuals.resize(size_t(n));
  m.contrasts.resize(size_t(n));
  RunParallel(0, n, [&](int32_t i) { m.contrasts[size_t(i)] = ThumbnailContrast(gray[size_t(i)]); });
  RunParallel(1, n, [&](int32_t i) {
    const size_t k = size_t(i);
    if (m.cuts[k] != 0) return;
    m.residuals[k] = MeasureAlignedResidual(gray[k - 1], gray[k], m.shifts[k]);
    const Shift none{};
    if (!(m.shifts[k] == none) && m.contrasts[k - 1] < kUnsureShiftContrast &&
        m.contrasts[k] < kUnsureShiftContrast) {
      AlignedResidual unmoved = MeasureAlignedResidual(gray[k - 1], gray[k], none);
      if (Total(unmoved) < Total(m.residuals[k])) m.residuals[k] = std::move(unmoved);
      return;
    }
    // A part fixed to the screen (a held character over a sliding background) can outweigh
    // the background in the whole-pixel search, which then finds no move between neighbours
    // that move. The residual keeps the unmoved picture as a second layer whatever the fit
    // follows, so such a pair is measured under its neighbours' move too, and the lower kept.
    if (!(m.shifts[k] == none)) return;
    Shift tried[2] = {none, none};
    for (const int32_t step : {-1, 1}) {
      // The nearest pair of the shot within kLayerReach that moved, on each side.
      for (int32_t d = 1; d <= kLayerReach; ++d) {
        const int32_t j = i + step * d;
        if (j < 1 || j >= n || m.cuts[size_t(step < 0 ? j + 1 : j)] != 0 || m.cuts[size_t(j)] != 0) break;
        const Shift s = m.shifts[size_t(j)];
        if (s == none) continue;
        if (!(s == tried[0])) {
          AlignedResidual other = MeasureAlignedResidual(gray[k - 1], gray[k], s);
          if (Total(other) < Total(m.residuals[k])) m.residuals[k] = std::move(other);
        }
        tried[step < 0 ? 0 : 1] = s;
        break;
      }
    }
  });
  return m;
}

double AlikeShare(const AlignedResidual& r) {
  if (r.blocks.empty()) return 0.0;
  const auto alike = std::count_if(r.blocks.begin(), r.blocks.end(), [](float s) { return s < kAlikeBlockSum; });
  return double(alike) / double(r.blocks.size());
}

double LogGain(const AlignedResidual& r) {
  return r.blocks.empty() || !(r.fit.gain > 0.0) ? 0.0 : std::abs(std::log(r.fit.gain));
}

void AddColourCuts(PairMeasures& m) {
  const size_t n = m.cuts.size();
  std::vector<uint8_t> added(n, 0);
  for (size_t i = 1; i + 1 < n; ++i) {
    if (m.cuts[i] != 0 || m.cuts[i - 1] != 0 || m.cuts[i + 1] != 0 || i < 2) continue;
    const bool jump = LogGain(m.residuals[i]) > kColourCutLogGain && AlikeShare(m.residuals[i]) >= kAlikeBlocks;
    const bool steady = LogGain(m.residuals[i - 1]) < kSteadyLogGain && LogGain(m.residuals[i + 1]) < kSteadyLogGain;
    if (jump && steady) added[i] = 1;
  }
  for (size_t i = 0; i < n; ++i) m.cuts[i] |= added[i];
}

double ExplainedShare(const AlignedResidual& r) {
  if (r.blocks.empty()) return 1.0;
  const auto explained =
      std::count_if(r.blocks.begin(), r.blocks.end(), [](float s) { return s < kExplainedBlockSum; });
  return double(explained) / double(r.blocks.size());
}

bool AtSearchBound(Shift s) {
  return std::abs(s.dx) >= kSceneCutShiftRadius || std::abs(s.dy) >= kSceneCutShiftRadius;
}

// A hard cut between two framings of one layout (the same background and character, elsewhere
// and closer) keeps much of the picture's make-up, so the cut pass may pass it over. What gives
// it away is the move: the whole-pixel search runs to its bound, further than a camera moves
// between neighbouring frames, and the fit still leaves most of the picture unexplained, while
// the pairs on either side are explained. The frame two before must be as far (the frame after a
// flash is the frame before the flash again). Pictures too faint for the search are left alone.
void AddFramingCuts(const ThumbnailList& gray, PairMeasures& m) {
  const size_t n = m.cuts.size();
  std::vector<uint8_t> added(n, 0);
  RunParallel(2, int32_t(n) - 1, [&](int32_t f) {
    const size_t i = size_t(f);
    if (m.cuts[i - 1] != 0 || m.cuts[i] != 0 || m.cuts[i + 1] != 0 || !AtSearchBound(m.shifts[i])) return;
    if (m.contrasts[i - 1] < kUnsureShiftContrast || m.contrasts[i] < kUnsureShiftContrast) return;
    if (ExplainedShare(m.residuals[i]) >= kExplainedBlocks || ExplainedShare(m.residuals[i - 1]) < kExplainedBlocks ||
        ExplainedShare(m.residuals[i + 1]) < kExplainedBlocks)
      return;
    const Shift farther = ShiftSearch(gray[i - 2], gray[i], kSceneCutShiftRadius);
    if (ExplainedShare(MeasureAlignedResidual(gray[i - 2], gray[i], farther)) < kExplainedBlocks) added[i] = 1;
  });
  for (size_t i = 0; i < n; ++i) m.cuts[i] |= added[i];
}

std::vector<float> Dilated(const std::vector<float>& blocks) {
  std::vector<float> out(blocks.size(), 0.0f);
  for (int32_t y = 0; y < kResidualBlocksY; ++y) {
    for (int32_t x = 0; x < kResidualBlocksX; ++x) {
      float v = 0.0f;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t xx = std::clamp(x + dx, 0, kResidualBlocksX - 1), yy = std::clamp(y + dy, 0, kResidualBlocksY - 1);
          v = std::max(v, blocks[size_t(yy) * kResidualBlocksX + size_t(xx)]);
        }
      out[size_t(y) * kResidualBlocksX + size_t(x)] = v;
    }
  }
  return out;
}

// What held frames of the shot leave in each block: the largest sum over the held pairs, spread
// to the neighbouring blocks (the camera moves content between blocks), plus the noise margin.
std::vector<float> HeldFloor(const std::vector<const AlignedResidual*>& held) {
  if (held.size() < size_t(kMinHeldPairs)) return std::vector<float>(kResidualBlockCount, float(kShortShotFloor));
  std::vector<float> floor(kResidualBlockCount, 0.0f);
  for (const AlignedResidual* r : held)
    for (size_t b = 0; b < kResidualBlockCount; ++b) floor[b] = std::max(floor[b], r->blocks[b]);
  floor = Dilated(floor);
  for (float& f : floor) f += float(kFloorMargin);
  return floor;
}

double Excess(const AlignedResidual& r, const std::vector<float>& floor) {
  double excess = -kFloorMargin;
  for (size_t b = 0; b < kResidualBlockCount; ++b) excess = std::max(excess, double(r.blocks[b]) - floor[b]);
  return excess;
}

// The blocks where a changed pair exceeds the floor by the threshold.
std::vector<uint8_t> ChangedBlocks(const AlignedResidual& r, const std::vector<float>& floor, double threshold) {
  std::vector<uint8_t> mask(kResidualBlockCount, 0);
  for (size_t b = 0; b < kResidualBlockCount; ++b) mask[b] = double(r.blocks[b]) - floor[b] > threshold ? 1 : 0;
  return mask;
}

// Labels the 8-connected regions of mask (grown by one block, so that the parts of one drawing
// a block apart join) from 1; 0 outside. Returns the number of regions.
int32_t LabelRegions(const std::vector<uint8_t>& mask, std::vector<int32_t>& label) {
  std::vector<float> grown(mask.begin(), mask.end());
  grown = Dilated(grown);
  label.assign(kResidualBlockCount, 0);
  int32_t regions = 0;
  std::vector<size_t> stack;
  for (size_t start = 0; start < kResidualBlockCount; ++start) {
    if (grown[start] == 0.0f || label[start] != 0) continue;
    label[start] = ++regions;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t b = stack.back();
      stack.pop_back();
      const int32_t x = int32_t(b % kResidualBlocksX), y = int32_t(b / kResidualBlocksX);
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= kResidualBlocksX || yy >= kResidualBlocksY) continue;
          const size_t nb = size_t(yy) * kResidualBlocksX + size_t(xx);
          if (grown[nb] != 0.0f && label[nb] == 0) {
            label[nb] = regions;
            stack.push_back(nb);
          }
        }
      }
    }
  }
  return regions;
}

// Main subject only: the main subject is the region of the shot where most changed pairs have
// their largest excess (ties: the larger excess in all); a pair that changes nowhere in it
// changed only a secondary element and is held. On the labelled clip with a second character
// and a sparkle effect, the main character leads those shots by 7 pairs to 4 and 5 to 2.
void KeepMainSubject(const PairMeasures& m, const std::vector<int32_t>& pairs, const std::vector<float>& floor,
                     double threshold, std::vector<uint8_t>& changed) {
  std::vector<std::vector<uint8_t>> masks(pairs.size());
  std::vector<uint8_t> all(kResidualBlockCount, 0);
  for (size_t j = 0; j < pairs.size(); ++j) {
    if (changed[j] == 0) continue;
    masks[j] = ChangedBlocks(m.residuals[size_t(pairs[j])], floor, threshold);
    for (size_t b = 0; b < kResidualBlockCount; ++b) all[b] |= masks[j][b];
  }
  std::vector<int32_t> label;
  const int32_t regions = LabelRegions(all, label);
  if (regions < 2) return;
  std::vector<int32_t> leads(size_t(regions) + 1, 0);
  std::vector<double> mass(size_t(regions) + 1, 0.0);
  for (size_t j = 0; j < pairs.size(); ++j) {
    if (changed[j] == 0) continue;
    const AlignedResidual& r = m.residuals[size_t(pairs[j])];
    size_t top = 0;
    for (size_t b = 0; b < kResidualBlockCount; ++b) {
      const double excess = double(r.blocks[b]) - floor[b];
      if (masks[j][b] != 0) mass[size_t(label[b])] += excess;
      if (excess > double(r.blocks[top]) - floor[top]) top = b;
    }
    ++leads[size_t(label[top])];
  }
  int32_t main = 1;
  for (int32_t k = 2; k <= regions; ++k) {
    const size_t a = size_t(k), b = size_t(main);
    if (leads[a] > leads[b] || (leads[a] == leads[b] && mass[a] > mass[b])) main = k;
  }
  for (size_t j = 0; j < pairs.size(); ++j) {
    if (changed[j] == 0) continue;
    bool inMain = false;
    for (size_t b = 0; b < kResidualBlockCount && !inMain; ++b) inMain = masks[j][b] != 0 && label[b] == main;
    if (!inMain) changed[j] = 0;
  }
}

// A pair that taught the floor cannot stand out from it, so each is also tried against the floor
// of the others: it is new where it exceeds that by the threshold and by kOwnFloorRatio times.
void TryAgainstTheOthers(const PairMeasures& m, const std::vector<int32_t>& pairs, const std::vector<uint8_t>& floorHeld,
                         double threshold, std::vector<uint8_t>& changed) {
  for (size_t j = 0; j < pairs.size(); ++j) {
    if (floorHeld[j] == 0 || changed[j] != 0) continue;
    std::vector<const AlignedResidual*> others;
    for (size_t k = 0; k < pairs.size(); ++k)
      if (floorHeld[k] != 0 && k != j) others.push_back(&m.residuals[size_t(pairs[k])]);
    if (others.size() < size_t(kMinHeldPairs)) continue;
    const std::vector<float> floor = HeldFloor(others);
    const AlignedResidual& r = m.residuals[size_t(pairs[j])];
    for (size_t b = 0; b < kResidualBlockCount && changed[j] == 0; ++b)
      changed[j] = double(r.blocks[b]) - floor[b] > threshold && r.blocks[b] >= kOwnFloorRatio * floor[b];
  }
}

// The new drawings among frames (first, end) of one shot, by comparing each frame with the one
// before against the shot's own held floor. own marks frames that are drawings whatever they
// show (inside transitions); they take no part in the floor.
void DecideShot(const PairMeasures& m, const std::vector<uint8_t>& own, int32_t first, int32_t end, double threshold,
                bool mainSubjectOnly, std::vector<uint8_t>& isNew) {
  // Every frame that is not a transition's own is compared with the one before. After a dip the
  // exposure fit takes the flat colour out of the last fading frame, so the frame after it is
  // decided (without teaching the floor); after a dissolve the last frame still holds a share
  // of the other shot, so the frame after it is not.
  std::vector<int32_t> pairs;
  for (int32_t k = first + 1; k < end; ++k)
    if (own[size_t(k)] == 0 && own[size_t(k - 1)] != kDissolveFrame) pairs.push_back(k);
  if (pairs.empty()) return;
  // The floor is first learnt from the half of the pairs with the smaller largest block: flicker
  // spreads residual over held pairs, so that small drawings can leave less in all.
  std::vector<double> largest;
  for (int32_t k : pairs) largest.push_back(Largest(m.residuals[size_t(k)]));
  std::vector<double> sorted = largest;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t((sorted.size() - 1) / 2), sorted.end());
  const double median = sorted[(sorted.size() - 1) / 2];
  std::vector<uint8_t> teaches(pairs.size()), held(pairs.size());
  for (size_t j = 0; j < pairs.size(); ++j) {
    teaches[j] = own[size_t(pairs[j] - 1)] == 0 ? 1 : 0;
    held[j] = teaches[j] != 0 && largest[j] <= median ? 1 : 0;
  }
  std::vector<uint8_t> changed(pairs.size(), 0), floorHeld;
  std::vector<float> floor;
  size_t heldLike = 0;
  for (size_t j = 0; j < pairs.size(); ++j) {
    const std::vector<float>& b = m.residuals[size_t(pairs[j])].blocks;
    if (teaches[j] != 0 && !b.empty() && largest[j] <= kHeldCeiling) ++heldLike;
  }
  if (heldLike < size_t(kMinHeldPairs)) {
    // Every frame may be new (animation on ones): the quieter half would teach a floor made of
    // drawings. Each pair is decided as in a shot too short to have held frames.
    floor = HeldFloor({});
    for (size_t j = 0; j < pairs.size(); ++j) changed[j] = Excess(m.residuals[size_t(pairs[j])], floor) > threshold;
    if (mainSubjectOnly) KeepMainSubject(m, pairs, floor, threshold, changed);
    for (size_t j = 0; j < pairs.size(); ++j)
      if (changed[j] != 0) isNew[size_t(pairs[j])] = 1;
    return;
  }
  for (int32_t pass = 0; pass < kFloorPasses; ++pass) {
    std::vector<const AlignedResidual*> heldPairs;
    for (size_t j = 0; j < pairs.size(); ++j)
      if (held[j] != 0) heldPairs.push_back(&m.residuals[size_t(pairs[j])]);
    floor = HeldFloor(heldPairs);
    floorHeld = held;
    for (size_t j = 0; j < pairs.size(); ++j) changed[j] = Excess(m.residuals[size_t(pairs[j])], floor) > threshold;
    std::vector<uint8_t> next(pairs.size());
    for (size_t j = 0; j < pairs.size(); ++j) next[j] = teaches[j] != 0 && changed[j] == 0 ? 1 : 0;
    if (std::count(next.begin(), next.end(), 1) >= kMinHeldPairs) held = next;
  }
  TryAgainstTheOthers(m, pairs, floorHeld, threshold, changed);
  if (mainSubjectOnly) KeepMainSubject(m, pairs, floor, threshold, changed);
  for (size_t j = 0; j < pairs.size(); ++j)
    if (changed[j] != 0) isNew[size_t(pairs[j])] = 1;
}

}  // namespace

DrawingList DetectFineDetail(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                             const DetectionSettings& settings, const SceneCutPass* cutPass) {
  const CheckedThumbnails checked(grayThumbs, colorThumbs);
  const ThumbnailList& gray = checked.Gray();
  const int32_t n = int32_t(gray.size());
  DrawingList result;
  result.shotIndex.assign(size_t(n), 0);
  if (n == 0) return result;
  PairMeasures m = MeasurePairs(gray, checked.Color(), settings.protectSceneCuts, cutPass);
  std::vector<uint8_t> own(size_t(n), 0);
  if (settings.protectSceneCuts) {
    AddColourCuts(m);
    AddFramingCuts(gray, m);
    // Neighbours that matched as they were changed nothing, so nothing of a change is left.
    std::vector<double> unexplained(size_t(n), 1.0);
    for (size_t i = 1; i < size_t(n); ++i) {
      const AlignedResidual& r = m.residuals[i];
      if (!r.blocks.empty() && !r.fitted) unexplained[i] = 0.0;
      if (r.fitted && r.unmoved > 0.0) unexplained[i] = std::min(r.cameraOnly / r.unmoved, 1.0);
    }
    for (const Transition& t : FindTransitions(gray, m.cuts, unexplained, &m.contrasts)) {
      for (int32_t i = t.first; i <= t.last; ++i) m.cuts[size_t(i)] = i == t.cut ? 1 : 0;
      for (int32_t i = t.first; i <= t.last; ++i) own[size_t(i)] = t.dip ? kDipFrame : kDissolveFrame;
    }
  }
  // Sensitivity scales the excess needed as it scales Smart's hold tolerance: x4 at 0, /4 at 1.
  const double threshold =
      kNewDrawingExcess * std::pow(4.0, 2.0 * (0.5 - ClampedSensitivity(settings.sensitivity)));
  std::vector<int32_t> shotStarts = {0};
  for (int32_t i = 1; i < n; ++i) {
    result.shotIndex[size_t(i)] = result.shotIndex[size_t(i - 1)] + (m.cuts[size_t(i)] != 0 ? 1 : 0);
    if (m.cuts[size_t(i)] != 0) shotStarts.push_back(i);
  }
  shotStarts.push_back(n);
  std::vector<uint8_t> isNew(own);
  for (size_t s = 0; s + 1 < shotStarts.size(); ++s) isNew[size_t(shotStarts[s])] = 1;
  RunParallel(0, int32_t(shotStarts.size()) - 1, [&](int32_t s) {
    DecideShot(m, own, shotStarts[size_t(s)], shotStarts[size_t(s) + 1], threshold, settings.mainSubjectOnly, isNew);
  });
  for (int32_t i = 0; i < n; ++i)
    if (isNew[size_t(i)] != 0) result.drawings.push_back(i);
  return result;
}

}  // namespace speed
