#include "detect/camera_path.h"

#include <algorithm>
#include <cmath>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/change_score.h"

namespace speed {

namespace {

constexpr int32_t kRefineStep = 2;
// The motion fit works on half thumbnails and takes moves within 1.5 of its pixels as one:
// frames compared for a second motion are at least this far apart (thumbnail pixels).
constexpr double kFitDistance = 6.0;
constexpr int32_t kFarthestFitBack = 8;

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
  double gxx = 0, gxy = 0, gyy = 0, gxr = 0, gyr = 0;
  for (int32_t y = margin; y < kGrayHeight - margin; y += kRefineStep) {
    for (int32_t x = margin; x < kGrayWidth - margin; x += kRefineStep) {
      const int32_t u = x + s.dx, v = y + s.dy;
      const double r = at(b, u, v) - at(a, x, y);
      if (std::abs(r) > limit) continue;
      const double gx = 0.25 * (at(a, x + 1, y) - at(a, x - 1, y) + at(b, u + 1, v) - at(b, u - 1, v));
      const double gy = 0.25 * (at(a, x, y + 1) - at(a, x, y - 1) + at(b, u, v + 1) - at(b, u, v - 1));
      gxx += gx * gx;
      gxy += gx * gy;
      gyy += gy * gy;
      gxr += gx * r;
      gyr += gy * r;
    }
  }
  const double det = gxx * gyy - gxy * gxy;
  if (!(det > 1e-9 * (gxx + gyy) * (gxx + gyy)) || !(det > 0.0)) return {double(s.dx), double(s.dy)};
  // The picture moved by s + e: B(x + s) = A(x - e), about A(x) - gradient . e.
  const double ex = -(gyy * gxr - gxy * gyr) / det;
  const double ey = -(gxx * gyr - gxy * gxr) / det;
  return {s.dx + std::clamp(ex, -0.5, 0.5), s.dy + std::clamp(ey, -0.5, 0.5)};
}

}  // namespace

std::vector<CameraOffset> MeasureCameraPath(const ThumbnailList& gray,
                                            const std::vector<int32_t>& shotIndex, int32_t radius) {
  const int32_t n = int32_t(gray.size());
  std::vector<CameraOffset> pairMove(static_cast<size_t>(n));
  auto full = [&](int32_t i) { return gray[size_t(i)].size() == kGraySize; };
  auto sameShot = [&](int32_t i) {
    return size_t(i) < shotIndex.size() && shotIndex[size_t(i)] == shotIndex[size_t(i - 1)];
  };
  // Each body writes only its own pair.
  RunParallel(1, n, [&](int32_t i) {
    if (!sameShot(i) || !full(i) || !full(i - 1)) return;
    const Shift s = ShiftSearch(gray[size_t(i - 1)], gray[size_t(i)], radius);
    if (s == Shift{}) return;
    pairMove[size_t(i)] = RefinedShift(gray[size_t(i - 1)], gray[size_t(i)], s);
  });
  std::vector<CameraOffset> path(static_cast<size_t>(n));
  for (int32_t i = 1; i < n; ++i) {
    if (!sameShot(i)) continue;
    path[size_t(i)] = {path[size_t(i - 1)].x + pairMove[size_t(i)].x,
                       path[size_t(i - 1)].y + pairMove[size_t(i)].y};
  }
  // A part fixed to the screen is told from a slow camera only once the camera has moved
  // beyond the motion fit's tolerance: each frame is fitted against the nearest earlier frame
  // of its shot that far back.
  std::vector<uint8_t> twoMotions(static_cast<size_t>(n), 0);
  RunParallel(1, n, [&](int32_t i) {
    if (!full(i)) return;
    for (int32_t j = i - 1; j >= std::max(0, i - kFarthestFitBack) && sameShot(j + 1) && full(j); --j) {
      const double mx = path[size_t(i)].x - path[size_t(j)].x, my = path[size_t(i)].y - path[size_t(j)].y;
      if (std::max(std::abs(mx), std::abs(my)) < kFitDistance) continue;
      twoMotions[size_t(i)] = StillPartBesideMotion(MakeHalfMap(gray[size_t(j)]), MakeHalfMap(gray[size_t(i)]),
                                                    int32_t(std::lround(mx / 2)), int32_t(std::lround(my / 2)));
      return;
    }
  });
  // Moving a drawing by the background's offset would drag a character held on the screen
  // with it: such a shot keeps its drawings where they are.
  for (int32_t first = 0, last = 0; first < n; first = last) {
    bool still = false;
    for (last = first + 1; last < n && sameShot(last); ++last) still = still || twoMotions[size_t(last)];
    if (still) std::fill(path.begin() + first, path.begin() + last, CameraOffset{});
  }
  return path;
}

CameraOffset CameraMoveBetween(const std::vector<CameraOffset>& path, int32_t from, int32_t to) {
  if (from < 0 || to < 0 || size_t(from) >= path.size() || size_t(to) >= path.size()) return {};
  return {path[size_t(to)].x - path[size_t(from)].x, path[size_t(to)].y - path[size_t(from)].y};
}

CameraOffset ToSourcePixels(CameraOffset thumb, int32_t width, int32_t height) {
  return {thumb.x * double(width) / double(kGrayWidth), thumb.y * double(height) / double(kGrayHeight)};
}

}  // namespace speed
