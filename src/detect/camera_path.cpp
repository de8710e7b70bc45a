#include "detect/camera_path.h"

#include <algorithm>
#include <cmath>

#include "analysis/measures.h"
#include "common/gradient_step.h"
#include "common/parallel.h"

namespace speed {

namespace {

constexpr int32_t kRefineStep = 2;

// Neighbouring pictures are compared in blocks of this side (thumbnail pixels) by their mean
// absolute difference: under kMatchLevel a block matches (x264 noise on the fixtures stays
// near 2), over kDifferLevel it differs (a textured block off by a pixel reads 10 and more).
constexpr int32_t kBlockSide = 8;
constexpr double kMatchLevel = 4.0;
constexpr double kDifferLevel = 10.0;
// On the labelled clips, a character fixed to the screen over a background sliding by a
// pixel leaves 15 to 23 blocks that match only where they stand; pans and shakes leave 0 or
// 1. A shot is taken to hold such a part when two of its pairs show at least this many.
constexpr int32_t kStillBlocks = 6;
constexpr int32_t kStillPairs = 2;
// A fraction of a thumbnail pixel taken as a move where the whole-pixel shift is none.
constexpr double kSlowestMove = 0.15;

// How a pair of pictures reads at its whole-pixel shift s.
struct PairBlocks {
  int32_t compared = 0;     // blocks inside both pictures at the shift
  int32_t unexplained = 0;  // ... that still differ after the shift
  int32_t still = 0;        // ... that match where they stand but not after the shift
};

double BlockDifference(const GrayThumbnail& a, const GrayThumbnail& b, int32_t x0, int32_t y0, Shift s) {
  int32_t sum = 0;
  for (int32_t y = y0; y < y0 + kBlockSide; ++y) {
    const uint8_t* ra = a.data() + size_t(y) * kGrayWidth;
    const uint8_t* rb = b.data() + size_t(y + s.dy) * kGrayWidth + s.dx;
    for (int32_t x = x0; x < x0 + kBlockSide; ++x) sum += std::abs(int32_t(rb[x]) - int32_t(ra[x]));
  }
  return double(sum) / double(kBlockSide * kBlockSide);
}

PairBlocks CompareBlocks(const GrayThumbnail& a, const GrayThumbnail& b, Shift s) {
  PairBlocks p;
  for (int32_t y0 = 0; y0 + kBlockSide <= kGrayHeight; y0 += kBlockSide) {
    if (y0 + s.dy < 0 || y0 + s.dy + kBlockSide > kGrayHeight) continue;
    for (int32_t x0 = 0; x0 + kBlockSide <= kGrayWidth; x0 += kBlockSide) {
      if (x0 + s.dx < 0 || x0 + s.dx + kBlockSide > kGrayWidth) continue;
      const double moved = BlockDifference(a, b, x0, y0, s);
      ++p.compared;
      if (moved <= kDifferLevel) continue;
      ++p.unexplained;
      if (BlockDifference(a, b, x0, y0, Shift{}) < kMatchLevel) ++p.still;
    }
  }
  return p;
}

// The sub-pixel shift of B against A around the whole-pixel shift s, by one least-squares
// step on the brightness gradients: B(x + s) - A(x) is about -gradient . e for the fraction e
// left. Unlike a fit through the errors of whole shifts, it has no pull towards either
// neighbour when the shift is whole and the frames are noisy.
CameraOffset RefinedShift(const GrayThumbnail& a, const GrayThumbnail& b, Shift s) {
  const int32_t margin = std::max(std::abs(s.dx), std::abs(s.dy)) + 2;
  auto at = [](const GrayThumbnail& g, int32_t x, int32_t y) {
    return double(g[size_t(y) * kGrayWidth + size_t(x)]);
  };
  // Samples whose difference is well above the typical one lie where the pictures differ
  // (a new drawing over the background): they would pull the fraction, so they are left out.
  double typical = 0.0;
  int64_t count = 0;
  for (int32_t y = margin; y < kGrayHeight - margin; y += kRefineStep) {
    for (int32_t x = margin; x < kGrayWidth - margin; x += kRefineStep) {
      typical += std::abs(at(b, x + s.dx, y + s.dy) - at(a, x, y));
      ++count;
    }
  }
  const double limit = 3.0 * typical / double(std::max<int64_t>(count, 1)) + 2.0;
  GradientStep step;
  for (int32_t y = margin; y < kGrayHeight - margin; y += kRefineStep) {
    for (int32_t x = margin; x < kGrayWidth - margin; x += kRefineStep) {
      const int32_t u = x + s.dx, v = y + s.dy;
      const double r = at(b, u, v) - at(a, x, y);
      if (std::abs(r) > limit) continue;
      const double gx = 0.25 * (at(a, x + 1, y) - at(a, x - 1, y) + at(b, u + 1, v) - at(b, u - 1, v));
      const double gy = 0.25 * (at(a, x, y + 1) - at(a, x, y - 1) + at(b, u, v + 1) - at(b, u, v - 1));
      step.Add(gx, gy, r);
    }
  }
  double ex = 0.0, ey = 0.0;
  if (!step.Solve(ex, ey)) return {double(s.dx), double(s.dy)};
  // The picture moved by s + e: B(x + s) = A(x - e), about A(x) - gradient . e.
  return {s.dx + std::clamp(-ex, -0.5, 0.5), s.dy + std::clamp(-ey, -0.5, 0.5)};
}

// The camera's move from one picture to the next, when the pair reads as one.
struct CameraStep {
  CameraOffset move;
  bool camera = true;      // the move explains the pair (false: another picture)
  bool stillPart = false;  // a part of the picture stays where it stands while the rest moves
};

CameraStep MeasureStep(const GrayThumbnail& a, const GrayThumbnail& b, int32_t radius) {
  const Shift s = ShiftSearch(a, b, radius);
  if (s == Shift{}) {
    // A slow pan moves less than a pixel a frame: kept when clearly more than noise, so it
    // adds up over the frames instead of being lost at every one.
    const CameraOffset slow = RefinedShift(a, b, s);
    const bool moved = std::max(std::abs(slow.x), std::abs(slow.y)) >= kSlowestMove;
    return {moved ? slow : CameraOffset{}, true, false};
  }
  const PairBlocks blocks = CompareBlocks(a, b, s);
  // Most of the picture still differs after the shift: not a camera move but another
  // picture (a flash, a dissolve, a close-up redrawn).
  if (2 * blocks.unexplained > blocks.compared) return {CameraOffset{}, false, false};
  return {RefinedShift(a, b, s), true, blocks.still >= kStillBlocks};
}


// The steps of the pairs ending at frames [first, end) of a source: `gray` holds its frames
// from `offset` on (offset <= first - 2, or 0). A single picture that is no camera move away
// from either neighbour (a flash) moves nothing; the frame after it is measured against the
// frame before it (bridged). Whether a pair is a camera move is read from the plain steps, so
// that every frame is decided the same way however the source is read.
struct PathSteps {
  std::vector<CameraStep> step;
  std::vector<uint8_t> plainCamera;  // the step of the pair itself explained it
  std::vector<uint8_t> bridged;
};

void MeasureSteps(const ThumbnailList& gray, int32_t offset, int32_t first, int32_t end,
                  const std::vector<int32_t>& shotIndex, int32_t radius, PathSteps& steps) {
  auto at = [&](int32_t i) -> const GrayThumbnail& { return gray[size_t(i - offset)]; };
  auto full = [&](int32_t i) { return at(i).size() == kGraySize; };
  auto shotOf = [&](int32_t i) { return size_t(i) < shotIndex.size() ? shotIndex[size_t(i)] : -1; };
  auto measurable = [&](int32_t from, int32_t to) {
    return from >= 0 && shotOf(from) >= 0 && shotOf(from) == shotOf(to) && full(from) && full(to);
  };
  // Each body writes only its own frame.
  RunParallel(std::max(first, 1), end, [&](int32_t i) {
    if (measurable(i - 1, i)) steps.step[size_t(i)] = MeasureStep(at(i - 1), at(i), radius);
    steps.plainCamera[size_t(i)] = steps.step[size_t(i)].camera ? 1 : 0;
  });
  RunParallel(std::max(first, 2), end, [&](int32_t i) {
    if (steps.plainCamera[size_t(i)] != 0 || steps.plainCamera[size_t(i - 1)] != 0 || !measurable(i - 2, i)) return;
    const CameraStep over = MeasureStep(at(i - 2), at(i), radius);
    if (!over.camera) return;
    steps.step[size_t(i)] = over;
    steps.bridged[size_t(i)] = 1;
  });
}

PathSteps NoSteps(int32_t n) {
  return {std::vector<CameraStep>(size_t(n)), std::vector<uint8_t>(size_t(n), 1), std::vector<uint8_t>(size_t(n), 0)};
}

std::vector<CameraOffset> ChainSteps(const PathSteps& steps, const std::vector<int32_t>& shotIndex) {
  const int32_t n = int32_t(steps.step.size());
  auto shotOf = [&](int32_t i) { return size_t(i) < shotIndex.size() ? shotIndex[size_t(i)] : -1; };
  auto sameShot = [&](int32_t i) { return shotOf(i) >= 0 && shotOf(i) == shotOf(i - 1); };
  std::vector<CameraOffset> path(static_cast<size_t>(n));
  for (int32_t i = 1; i < n; ++i) {
    if (!sameShot(i)) continue;
    const CameraOffset& from = path[size_t(i - 1 - steps.bridged[size_t(i)])];
    path[size_t(i)] = {from.x + steps.step[size_t(i)].move.x, from.y + steps.step[size_t(i)].move.y};
  }
  // Moving a drawing by the background's offset would drag a character held on the screen
  // with it: such a shot keeps its drawings where they are.
  for (int32_t first = 0, last = 0; first < n; first = last) {
    int32_t stillPairs = 0;
    for (last = first + 1; last < n && sameShot(last); ++last) stillPairs += steps.step[size_t(last)].stillPart;
    if (stillPairs >= kStillPairs) std::fill(path.begin() + first, path.begin() + last, CameraOffset{});
  }
  return path;
}

}  // namespace

std::vector<CameraOffset> MeasureCameraPath(const ThumbnailList& gray,
                                            const std::vector<int32_t>& shotIndex, int32_t radius) {
  const int32_t n = int32_t(gray.size());
  PathSteps steps = NoSteps(n);
  MeasureSteps(gray, 0, 0, n, shotIndex, radius, steps);
  return ChainSteps(steps, shotIndex);
}

bool MeasureCameraPathStreamed(int32_t frames, const GrayReader& read, const std::vector<int32_t>& shotIndex,
                               int32_t radius, std::vector<CameraOffset>& path) {
  constexpr int32_t kChunk = 256;
  const int32_t n = std::max(frames, 0);
  PathSteps steps = NoSteps(n);
  ThumbnailList gray;
  for (int32_t first = 0; first < n; first += kChunk) {
    const int32_t end = std::min(n, first + kChunk);
    const int32_t from = std::max(first - 2, 0);
    if (!read(from, end, gray) || gray.size() != size_t(end - from)) return false;
    MeasureSteps(gray, from, first, end, shotIndex, radius, steps);
  }
  path = ChainSteps(steps, shotIndex);
  return true;
}

CameraOffset CameraMoveBetween(const std::vector<CameraOffset>& path, int32_t from, int32_t to) {
  if (from < 0 || to < 0 || size_t(from) >= path.size() || size_t(to) >= path.size()) return {};
  return {path[size_t(to)].x - path[size_t(from)].x, path[size_t(to)].y - path[size_t(from)].y};
}

CameraOffset ToSourcePixels(CameraOffset thumb, int32_t width, int32_t height) {
  return {thumb.x * double(width) / double(kGrayWidth), thumb.y * double(height) / double(kGrayHeight)};
}

std::vector<CameraOffset> ToSourcePixels(const std::vector<CameraOffset>& thumbPath, int32_t width,
                                         int32_t height) {
  std::vector<CameraOffset> path;
  path.reserve(thumbPath.size());
  for (const CameraOffset& o : thumbPath) path.push_back(ToSourcePixels(o, width, height));
  return path;
}

}  // namespace speed
