#include "detect/transitions.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/parallel.h"

namespace speed {

namespace {

// Dips compare pictures by 8 x 8 cell means (40 x 23); dissolves are fitted on 4 x 4 cell
// means (80 x 45), fine enough that a zoom or pan does not pass for a mix (below).
constexpr int32_t kDipCell = 8;
constexpr int32_t kMixCell = 4;

// Pictures this correlated (cell means, gain and offset removed) are one picture faded out and
// in, not a change of shot: a held drawing across a fade measures 0.9992 .. 0.9997, two
// drawings of one close-up on either side of a dip 0.991.
constexpr double kSamePicture = 0.995;
// A frame whose gray standard deviation is under 4 levels shows no picture (the white and
// black middles of dips measure 0.0 to 2.4; the darkest fade frame on the clips 9.7).
// The fading frames of a dip have less than 0.9 of the contrast of the picture they fade to.
constexpr double kRampContrast = 0.9;
// A dip whose fades meet without a blank frame (a dip to white over 8 frames: its faintest frames
// keep a fifth of the picture) fades over at least 2 frames each way, to under half the
// pictures' contrast.
constexpr int32_t kMinFadeFrames = 2;
constexpr double kFaintFade = 0.5;

using Cells = std::vector<double>;

Cells CellMeans(const GrayThumbnail& g, int32_t cell) {
  const int32_t cellsX = (kGrayWidth + cell - 1) / cell, cellsY = (kGrayHeight + cell - 1) / cell;
  Cells cells(size_t(cellsX) * size_t(cellsY), 0.0);
  if (g.size() != kGraySize) return cells;
  for (int32_t cy = 0; cy < cellsY; ++cy) {
    const int32_t y0 = cy * cell, y1 = std::min(y0 + cell, kGrayHeight);
    for (int32_t cx = 0; cx < cellsX; ++cx) {
      const int32_t x0 = cx * cell, x1 = std::min(x0 + cell, kGrayWidth);
      int32_t sum = 0;
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) sum += g[size_t(y) * kGrayWidth + size_t(x)];
      cells[size_t(cy) * size_t(cellsX) + size_t(cx)] = double(sum) / double((y1 - y0) * (x1 - x0));
    }
  }
  return cells;
}

}  // namespace

double ThumbnailContrast(const GrayThumbnail& g) {
  if (g.empty()) return 0.0;
  double sum = 0.0, squares = 0.0;
  for (uint8_t v : g) {
    sum += v;
    squares += double(v) * v;
  }
  const double mean = sum / double(g.size());
  return std::sqrt(std::max(squares / double(g.size()) - mean * mean, 0.0));
}

namespace {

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

// A cross-dissolve lasts 6 to 16 frames: editors' dissolves run from a quarter to two thirds of
// a second (the labelled one: 10 frames). Shorter spans are left alone: over 3 to 5 frames a
// slow zoom or pan also reads as a mix.
constexpr int32_t kMinDissolve = 6;
constexpr int32_t kMaxDissolve = 16;
// The two shots around a dissolve are different pictures: cell correlation below 0.95 (the
// labelled dissolve between two close-ups of one eye: 0.90).
constexpr double kDifferentShots = 0.95;
// Every inner frame is a mix a*P + b*Q + c of the frames P and Q around the dissolve, with a
// share w = b / (a + b) strictly inside (0.01, 0.99), rising by at least 0.008 from frame to
// frame (held drawings repeat a share; the labelled dissolve's smallest step is 0.009), below
// 0.35 at the first frame and above 0.65 at the last, and an RMS error at most 0.3 of the RMS
// difference of P and Q. Measured on 4 x 4 cells: the labelled dissolve stays within 0.23 (its
// drawings keep changing under it); zooms over held drawings reach 0.41 and 0.50 in mid-span,
// a shaking pan 0.33.
constexpr double kMixedShare = 0.01;
constexpr double kMinShareStep = 0.008;
constexpr double kStartShare = 0.35;
constexpr double kEndShare = 0.65;
constexpr double kMixError = 0.3;
constexpr double kMinMixEnds = 3.0;  // RMS difference of the two shots, in gray levels
// A zoom or pan over held drawings also looks like a steady mix of its ends; but there the
// camera's move explains most of the change between neighbouring frames (what is left: 0.30
// to 0.47 of it in the labelled zooms), while under a dissolve it explains little (0.45 to
// 0.88, mean 0.63). The mean over the span decides.
constexpr double kMinUnexplained = 0.5;

struct Mix {
  double share = 0.0;  // b / (a + b)
  double error = 0.0;  // RMS over the cells
  bool valid = false;
};

double Determinant(const double a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The least-squares mix v ~ a*P + b*Q + c, by Cramer's rule on the normal equations.
Mix FitMix(const Cells& v, const Cells& p, const Cells& q) {
  const double n = double(v.size());
  const double pq = Dot(p, q), sp = Sum(p), sq = Sum(q);
  const double m[3][3] = {{Dot(p, p), pq, sp}, {pq, Dot(q, q), sq}, {sp, sq, n}};
  const double r[3] = {Dot(v, p), Dot(v, q), Sum(v)};
  const double d = Determinant(m);
  if (!(std::abs(d) > 1e-9 * std::abs(m[0][0] * m[1][1] * m[2][2]))) return {};
  double x[3];
  for (int32_t k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    x[k] = Determinant(mk) / d;
  }
  Mix mix;
  if (!(x[0] + x[1] > 0.3)) return mix;
  double squares = 0.0;
  for (size_t i = 0; i < v.size(); ++i) {
    const double e = v[i] - (x[0] * p[i] + x[1] * q[i] + x[2]);
    squares += e * e;
  }
  mix.share = x[1] / (x[0] + x[1]);
  mix.error = std::sqrt(squares / n);
  mix.valid = true;
  return mix;
}

double RmsDifference(const Cells& a, const Cells& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s / double(a.size()));
}

// Whether the frames strictly between before and after dissolve from one to the other.
bool IsDissolve(const std::vector<Cells>& cells, int32_t before, int32_t after) {
  const Cells& p = cells[size_t(before)];
  const Cells& q = cells[size_t(after)];
  const double ends = RmsDifference(p, q);
  if (ends < kMinMixEnds || Correlation(p, q) >= kDifferentShots) return false;
  double last = 0.0;
  for (int32_t k = before + 1; k < after; ++k) {
    const Mix m = FitMix(cells[size_t(k)], p, q);
    if (!m.valid || m.error > kMixError * ends || m.share <= kMixedShare || m.share >= 1.0 - kMixedShare) return false;
    if (k == before + 1 && m.share >= kStartShare) return false;
    if (k == after - 1 && m.share <= kEndShare) return false;
    if (k > before + 1 && m.share < last + kMinShareStep) return false;
    last = m.share;
  }
  return true;
}

bool CutBetween(const std::vector<uint8_t>& cuts, int32_t from, int32_t to) {
  for (int32_t i = from + 1; i <= to; ++i)
    if (cuts[size_t(i)] != 0) return true;
  return false;
}

// The fading frames on either side of frames [b0, b1] (a blank run, or the two frames where a
// fade out meets a fade in): frames next to them with less contrast than the picture they reach.
// Returns the picture frames the fades reach, left and right.
std::pair<int32_t, int32_t> FadeEnds(const std::vector<double>& contrast, int32_t b0, int32_t b1) {
  const int32_t n = int32_t(contrast.size());
  int32_t left = b0 - 1, right = b1 + 1;
  while (left > 0 && contrast[size_t(left)] < kRampContrast * contrast[size_t(left - 1)]) --left;
  while (right + 1 < n && contrast[size_t(right)] < kRampContrast * contrast[size_t(right + 1)]) ++right;
  return {left, right};
}

bool Blank(const std::vector<double>& contrast, int32_t i) { return contrast[size_t(i)] < kBlankContrast; }

// A fade out that meets a fade in with no blank frame between: frames v - 1 and v are each the
// faintest of their fade, both fades at least kMinFadeFrames long, and both reach under half
// the contrast of the pictures they fade from (flicker changes contrast by a tenth at most).
bool FadesMeetAt(const std::vector<double>& contrast, int32_t v) {
  const int32_t n = int32_t(contrast.size());
  if (v < 2 || v + 1 >= n || Blank(contrast, v - 1) || Blank(contrast, v)) return false;
  if (!(contrast[size_t(v - 1)] < kRampContrast * contrast[size_t(v - 2)]) ||
      !(contrast[size_t(v)] < kRampContrast * contrast[size_t(v + 1)]))
    return false;
  const auto [left, right] = FadeEnds(contrast, v, v - 1);
  if (v - 1 - left < kMinFadeFrames || right - v < kMinFadeFrames) return false;
  const double faintest = std::max(contrast[size_t(v - 1)], contrast[size_t(v)]);
  return faintest < kFaintFade * std::min(contrast[size_t(left)], contrast[size_t(right)]);
}

// Dips: a run of blank frames between two pictures, or a fade out meeting a fade in. The shorter
// of the two fades sets the dip's half length, mirrored about the run, so that a long fade out
// over a held drawing before a short dip keeps its holds.
void FindDips(const std::vector<double>& contrast, const std::vector<Cells>& cells, std::vector<Transition>& found) {
  const int32_t n = int32_t(contrast.size());
  for (int32_t b0 = 1; b0 < n - 1; ++b0) {
    Transition t;
    if (FadesMeetAt(contrast, b0)) {
      // No blank frame: the second shot starts at the first frame of the fade in.
      const auto [left, right] = FadeEnds(contrast, b0, b0 - 1);
      const int32_t half = std::min(b0 - left - 1, right - b0);
      t = {b0 - half, b0 + half - 1, b0, true};
    } else {
      if (!Blank(contrast, b0) || Blank(contrast, b0 - 1)) continue;
      int32_t b1 = b0;
      while (b1 + 1 < n && Blank(contrast, b1 + 1)) ++b1;
      if (b1 + 1 >= n) break;
      const auto [left, right] = FadeEnds(contrast, b0, b1);
      const int32_t leftHalf = b0 - left, rightHalf = right - b1;  // fading frames plus one blank
      if (leftHalf == 1 || rightHalf == 1) {
        // A picture on one side meets the blank run with no fade: a hard cut beside a fade from
        // or to the flat colour, whose blank frames belong to the fading shot.
        const int32_t cut = leftHalf == 1 ? b0 : b1 + 1;
        if (cut < n) found.push_back({cut, cut, cut, true});
        b0 = b1;
        continue;
      }
      if (rightHalf <= leftHalf) {
        t = {b1 - rightHalf, b1 + rightHalf - 1, b1, true};
      } else {
        t = {b0 - leftHalf + 1, b0 + leftHalf, b0 + 1, true};
      }
      b0 = b1;
    }
    t.first = std::max(t.first, 1);
    t.last = std::min(t.last, n - 2);
    const bool samePicture = Correlation(cells[size_t(t.first - 1)], cells[size_t(t.last + 1)]) >= kSamePicture;
    // A hard cut found inside the dip (where the blank run meets a picture) is the dip's own.
    if (!samePicture) found.push_back(t);
  }
}

// The longest dissolve that starts right after frame before, if any.
double MeanUnexplained(const std::vector<double>& unexplained, int32_t before, int32_t after) {
  double sum = 0.0;
  for (int32_t i = before + 1; i <= after; ++i) sum += unexplained[size_t(i)];
  return sum / double(after - before);
}

bool LongestDissolveAfter(const std::vector<Cells>& cells, const std::vector<uint8_t>& cuts,
                          const std::vector<double>& unexplained, int32_t before, Transition& found) {
  const int32_t n = int32_t(cells.size());
  for (int32_t length = kMaxDissolve; length >= kMinDissolve; --length) {
    const int32_t after = before + length + 1;
    if (after < n && !CutBetween(cuts, before, after) &&
        MeanUnexplained(unexplained, before, after) >= kMinUnexplained && IsDissolve(cells, before, after)) {
      // The edit point of a dissolve is its middle frame.
      found = {before + 1, after - 1, before + 1 + length / 2, false};
      return true;
    }
  }
  return false;
}

void FindDissolves(const std::vector<Cells>& cells, const std::vector<uint8_t>& cuts,
                   const std::vector<double>& unexplained, std::vector<Transition>& found) {
  const int32_t n = int32_t(cells.size());
  // Whether a dissolve starts after a frame does not depend on the others: all are tried at
  // once, then taken in order.
  const int32_t tries = std::max(n - kMinDissolve - 1, 0);
  std::vector<Transition> after(static_cast<size_t>(tries));
  std::vector<uint8_t> starts(static_cast<size_t>(tries), 0);
  RunParallel(0, tries, [&](int32_t before) {
    starts[size_t(before)] = LongestDissolveAfter(cells, cuts, unexplained, before, after[size_t(before)]) ? 1 : 0;
  });
  const size_t dips = found.size();
  for (int32_t before = 0; before < tries; ++before) {
    if (starts[size_t(before)] == 0) continue;
    const Transition& t = after[size_t(before)];
    // A dip is a mix too; where they overlap the dip's reading stands.
    const bool overlaps = std::any_of(found.begin(), found.begin() + std::ptrdiff_t(dips), [&](const Transition& d) {
      return t.first <= d.last && d.first <= t.last;
    });
    if (!overlaps) found.push_back(t);
    before = t.last;
  }
  std::sort(found.begin(), found.end(), [](const Transition& a, const Transition& b) { return a.first < b.first; });
}

}  // namespace

bool DipMiddle(const std::vector<double>& contrast, int32_t i) {
  return i >= 0 && size_t(i) < contrast.size() &&
         (Blank(contrast, i) || FadesMeetAt(contrast, i) || FadesMeetAt(contrast, i + 1));
}

std::vector<Transition> FindTransitions(const ThumbnailList& gray, const std::vector<uint8_t>& cuts,
                                        const std::vector<double>& unexplained, const std::vector<double>* contrasts) {
  const int32_t n = int32_t(gray.size());
  std::vector<Transition> found;
  if (n < 3 || cuts.size() != size_t(n) || unexplained.size() != size_t(n)) return found;
  std::vector<Cells> dipCells(static_cast<size_t>(n)), mixCells(static_cast<size_t>(n));
  std::vector<double> contrast(static_cast<size_t>(n));
  const bool given = contrasts != nullptr && contrasts->size() == size_t(n);
  RunParallel(0, n, [&](int32_t i) {
    dipCells[size_t(i)] = CellMeans(gray[size_t(i)], kDipCell);
    mixCells[size_t(i)] = CellMeans(gray[size_t(i)], kMixCell);
    contrast[size_t(i)] = given ? (*contrasts)[size_t(i)] : ThumbnailContrast(gray[size_t(i)]);
  });
  FindDips(contrast, dipCells, found);
  FindDissolves(mixCells, cuts, unexplained, found);
  return found;
}

}  // namespace speed
