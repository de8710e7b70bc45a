#include "detect/transitions.h"

#include <algorithm>
#include <cmath>

namespace speed {

namespace {

constexpr int32_t kCell = 8;  // pictures are compared by 8 x 8 cell means (40 x 23)
constexpr int32_t kCellsX = (kGrayWidth + kCell - 1) / kCell;
constexpr int32_t kCellsY = (kGrayHeight + kCell - 1) / kCell;
constexpr int32_t kCells = kCellsX * kCellsY;

// Pictures this correlated (cell means, gain and offset removed) are one picture faded out and
// in, not a change of shot: a held drawing across a fade measures 0.9992 .. 0.9997, two
// drawings of one close-up on either side of a dip 0.991.
constexpr double kSamePicture = 0.995;
// A frame whose gray standard deviation is under 4 levels shows no picture (the white and
// black middles of dips measure 0.0 to 2.4; the darkest fade frame on the clips 9.7).
constexpr double kBlankContrast = 4.0;
// The fading frames of a dip have less than 0.9 of the contrast of the picture they fade to.
constexpr double kRampContrast = 0.9;

using Cells = std::vector<double>;

Cells CellMeans(const GrayThumbnail& g) {
  Cells cells(kCells, 0.0);
  std::vector<int32_t> counts(kCells, 0);
  if (g.size() != kGraySize) return cells;
  for (int32_t y = 0; y < kGrayHeight; ++y) {
    for (int32_t x = 0; x < kGrayWidth; ++x) {
      const size_t c = size_t(y / kCell) * kCellsX + size_t(x / kCell);
      cells[c] += g[size_t(y) * kGrayWidth + size_t(x)];
      ++counts[c];
    }
  }
  for (size_t c = 0; c < cells.size(); ++c) cells[c] /= counts[c];
  return cells;
}

double Contrast(const GrayThumbnail& g) {
  if (g.empty()) return 0.0;
  double sum = 0.0, squares = 0.0;
  for (uint8_t v : g) {
    sum += v;
    squares += double(v) * v;
  }
  const double mean = sum / double(g.size());
  return std::sqrt(std::max(squares / double(g.size()) - mean * mean, 0.0));
}

double Dot(const Cells& a, const Cells& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double Sum(const Cells& a) {
  double s = 0.0;
  for (double v : a) s += v;
  return s;
}

double Correlation(const Cells& a, const Cells& b) {
  const double n = double(a.size());
  const double ma = Sum(a) / n, mb = Sum(b) / n;
  const double cov = Dot(a, b) / n - ma * mb;
  const double va = Dot(a, a) / n - ma * ma, vb = Dot(b, b) / n - mb * mb;
  return va > 1e-9 && vb > 1e-9 ? cov / std::sqrt(va * vb) : 1.0;
}

bool CutBetween(const std::vector<uint8_t>& cuts, int32_t from, int32_t to) {
  for (int32_t i = from + 1; i <= to; ++i)
    if (cuts[size_t(i)] != 0) return true;
  return false;
}

// Dips: a run of blank frames between two pictures. The shorter of the two fades sets the
// dip's half length, mirrored about the run, so that a long fade out over a held drawing
// before a short dip keeps its holds.
void FindDips(const ThumbnailList& gray, const std::vector<Cells>& cells, const std::vector<uint8_t>& cuts,
              std::vector<Transition>& found) {
  const int32_t n = int32_t(gray.size());
  std::vector<double> contrast(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) contrast[size_t(i)] = Contrast(gray[size_t(i)]);
  for (int32_t b0 = 1; b0 < n - 1; ++b0) {
    if (contrast[size_t(b0)] >= kBlankContrast || contrast[size_t(b0 - 1)] < kBlankContrast) continue;
    int32_t b1 = b0;
    while (b1 + 1 < n && contrast[size_t(b1 + 1)] < kBlankContrast) ++b1;
    if (b1 + 1 >= n) break;
    // The fades: frames next to the run with less contrast than the picture they reach.
    int32_t left = b0 - 1, right = b1 + 1;
    while (left > 0 && contrast[size_t(left)] < kRampContrast * contrast[size_t(left - 1)]) --left;
    while (right + 1 < n && contrast[size_t(right)] < kRampContrast * contrast[size_t(right + 1)]) ++right;
    const int32_t leftHalf = b0 - left, rightHalf = right - b1;  // fading frames plus one blank
    Transition t;
    if (rightHalf <= leftHalf) {
      t = {b1 - rightHalf, b1 + rightHalf - 1, b1};
    } else {
      t = {b0 - leftHalf + 1, b0 + leftHalf, b0 + 1};
    }
    t.first = std::max(t.first, 1);
    t.last = std::min(t.last, n - 2);
    const bool samePicture = Correlation(cells[size_t(t.first - 1)], cells[size_t(t.last + 1)]) >= kSamePicture;
    if (!samePicture && !CutBetween(cuts, t.first - 1, t.cut - 1) && !CutBetween(cuts, t.cut, t.last + 1))
      found.push_back(t);
    b0 = b1;
  }
}

}  // namespace

std::vector<Transition> FindTransitions(const ThumbnailList& gray, const std::vector<uint8_t>& cuts) {
  const int32_t n = int32_t(gray.size());
  std::vector<Transition> found;
  if (n < 3 || cuts.size() != size_t(n)) return found;
  std::vector<Cells> cells(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) cells[size_t(i)] = CellMeans(gray[size_t(i)]);
  FindDips(gray, cells, cuts, found);
  return found;
}

}  // namespace speed
