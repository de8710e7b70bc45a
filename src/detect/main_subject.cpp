#include "detect/main_subject.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "analysis/measures.h"
#include "common/parallel.h"
#include "detect/checked_thumbnails.h"

namespace speed {

namespace {

constexpr int32_t kClusters = 3;
constexpr int32_t kMaxPasses = 30;
constexpr int32_t kMinMovingPixels = 50;
constexpr int32_t kMinTransitions = 3;

// The pixels of one shot that changed in at least two transitions, with their features stored
// transition by transition: changed[t * count + p] is 1 when moving pixel p changed at t.
struct MovingPixels {
  std::vector<int32_t> cells;
  std::vector<uint8_t> changed;
  int32_t transitions = 0;

  size_t Count() const { return cells.size(); }
  uint8_t At(int32_t t, size_t p) const { return changed[size_t(t) * Count() + p]; }
};

// Maps of transitions t = 0 .. d - 1 of the shot starting at frame first: maps[first + t + 1].
MovingPixels FindMovingPixels(const std::vector<std::vector<uint8_t>>& maps, int32_t first,
                              int32_t transitions, int32_t threshold) {
  MovingPixels out;
  out.transitions = transitions;
  for (int32_t cell = 0; cell < int32_t(kResidualSize); ++cell) {
    int32_t count = 0;
    for (int32_t t = 0; t < transitions; ++t)
      count += maps[size_t(first + t + 1)][size_t(cell)] > threshold;
    if (count >= 2) out.cells.push_back(cell);
  }
  out.changed.resize(size_t(transitions) * out.Count());
  for (int32_t t = 0; t < transitions; ++t) {
    const std::vector<uint8_t>& map = maps[size_t(first + t + 1)];
    for (size_t p = 0; p < out.Count(); ++p)
      out.changed[size_t(t) * out.Count() + p] = map[size_t(out.cells[p])] > threshold ? 1 : 0;
  }
  return out;
}

using Centre = std::vector<float>;

// Squared distance of every moving pixel's feature to a centre, summed in float over the
// transitions in order. The features are 0 or 1, so each term is one of two precomputed
// squares; the loop runs over all pixels per transition, keeping every pixel's own order.
std::vector<float> SquaredDistances(const MovingPixels& moving, const Centre& centre) {
  std::vector<float> distance(moving.Count(), 0.0f);
  for (int32_t t = 0; t < moving.transitions; ++t) {
    const float off = (0.0f - centre[size_t(t)]) * (0.0f - centre[size_t(t)]);
    const float on = (1.0f - centre[size_t(t)]) * (1.0f - centre[size_t(t)]);
    const uint8_t* changed = &moving.changed[size_t(t) * moving.Count()];
    for (size_t p = 0; p < moving.Count(); ++p) distance[p] += changed[p] != 0 ? on : off;
  }
  return distance;
}

Centre FeatureOf(const MovingPixels& moving, size_t p) {
  Centre c(static_cast<size_t>(moving.transitions));
  for (int32_t t = 0; t < moving.transitions; ++t) c[size_t(t)] = float(moving.At(t, p));
  return c;
}

// Farthest-point start: the pixel that changed most often, then each time the pixel farthest
// from all centres chosen so far (the first on ties).
std::array<Centre, kClusters> InitialCentres(const MovingPixels& moving) {
  size_t chosen = 0;
  int32_t mostChanges = -1;
  for (size_t p = 0; p < moving.Count(); ++p) {
    int32_t changes = 0;
    for (int32_t t = 0; t < moving.transitions; ++t) changes += moving.At(t, p);
    if (changes > mostChanges) {
      mostChanges = changes;
      chosen = p;
    }
  }
  std::array<Centre, kClusters> centres;
  std::vector<float> nearest(moving.Count(), 1e30f);
  for (int32_t c = 0; c < kClusters; ++c) {
    centres[size_t(c)] = FeatureOf(moving, chosen);
    const std::vector<float> d = SquaredDistances(moving, centres[size_t(c)]);
    float farthest = -1.0f;
    for (size_t p = 0; p < moving.Count(); ++p) {
      nearest[p] = std::min(nearest[p], d[p]);
      if (nearest[p] > farthest) {
        farthest = nearest[p];
        chosen = p;
      }
    }
  }
  return centres;
}

// Assigns every pixel to its nearest centre (the lowest number on ties); true if a label changed.
bool AssignLabels(const MovingPixels& moving, const std::array<Centre, kClusters>& centres,
                  std::vector<int32_t>& labels) {
  std::array<std::vector<float>, kClusters> distances;
  for (int32_t c = 0; c < kClusters; ++c) distances[size_t(c)] = SquaredDistances(moving, centres[size_t(c)]);
  bool changed = false;
  for (size_t p = 0; p < moving.Count(); ++p) {
    int32_t best = 0;
    for (int32_t c = 1; c < kClusters; ++c) {
      if (distances[size_t(c)][p] < distances[size_t(best)][p]) best = c;
    }
    changed |= labels[p] != best;
    labels[p] = best;
  }
  return changed;
}

// Each centre becomes the mean feature of its pixels; an empty cluster keeps its centre.
void UpdateCentres(const MovingPixels& moving, const std::vector<int32_t>& labels,
                   std::array<Centre, kClusters>& centres) {
  std::array<int32_t, kClusters> members{};
  for (int32_t label : labels) ++members[size_t(label)];
  for (int32_t t = 0; t < moving.transitions; ++t) {
    // Counting the ones equals summing the 0/1 features in float: all sums stay exact.
    std::array<int32_t, kClusters> ones{};
    const uint8_t* changed = &moving.changed[size_t(t) * moving.Count()];
    for (size_t p = 0; p < moving.Count(); ++p) ones[size_t(labels[p])] += changed[p];
    for (int32_t c = 0; c < kClusters; ++c) {
      if (members[size_t(c)] > 0)
        centres[size_t(c)][size_t(t)] = float(ones[size_t(c)]) / float(members[size_t(c)]);
    }
  }
}

// k-means: labels of every moving pixel; the centres become the clusters' activity profiles.
std::vector<int32_t> Cluster(const MovingPixels& moving, std::array<Centre, kClusters>& centres) {
  std::vector<int32_t> labels(moving.Count(), 0);
  for (int32_t pass = 0; pass < kMaxPasses; ++pass) {
    const bool changed = AssignLabels(moving, centres, labels);
    UpdateCentres(moving, labels, centres);
    if (pass >= 1 && !changed) break;
  }
  return labels;
}

// Peaks (transitions where a cluster is active) and gaps (pauses between two of its peaks).
struct Activity {
  std::vector<uint8_t> peak;
  std::vector<uint8_t> gap;
  int32_t gaps = 0;
};

Activity ActivityOf(const Centre& profile, double subjectRatio) {
  const int32_t d = int32_t(profile.size());
  float highest = 0.0f;
  for (float v : profile) highest = std::max(highest, v);
  Activity out{std::vector<uint8_t>(size_t(d), 0), std::vector<uint8_t>(size_t(d), 0), 0};
  for (int32_t t = 0; t < d; ++t) {
    const float before = t > 0 ? profile[size_t(t) - 1] : 0.0f;
    const float after = t + 1 < d ? profile[size_t(t) + 1] : 0.0f;
    const double v = profile[size_t(t)];
    out.peak[size_t(t)] = v > 0.1 * double(highest) && v >= subjectRatio * double(std::max(before, after));
  }
  const auto peakAt = [&](int32_t t) { return t >= 0 && t < d && out.peak[size_t(t)] != 0; };
  for (int32_t t = 0; t < d; ++t) {
    const bool gap = !peakAt(t) && (peakAt(t - 1) || peakAt(t - 2)) && (peakAt(t + 1) || peakAt(t + 2));
    out.gap[size_t(t)] = gap;
    out.gaps += gap;
  }
  return out;
}

// The dominant cluster, then every other cluster by decreasing magnitude unless it peaks at
// half or more of the gaps of a cluster already main (it changes while the main subject pauses).
std::array<bool, kClusters> MainClusters(const std::array<double, kClusters>& magnitude,
                                         const std::array<Activity, kClusters>& activity) {
  std::array<int32_t, kClusters> order = {0, 1, 2};
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t x, int32_t y) { return magnitude[size_t(x)] > magnitude[size_t(y)]; });
  std::array<bool, kClusters> main{};
  std::vector<int32_t> list = {order[0]};
  main[size_t(order[0])] = true;
  for (size_t k = 1; k < order.size(); ++k) {
    const int32_t s = order[k];
    bool ownTiming = false;
    for (int32_t r : list) {
      const Activity& ra = activity[size_t(r)];
      if (ra.gaps < 2) continue;
      int32_t hits = 0;
      for (size_t t = 0; t < ra.gap.size(); ++t) hits += ra.gap[t] && activity[size_t(s)].peak[t];
      if (2 * hits >= ra.gaps) ownTiming = true;
    }
    if (!ownTiming) {
      list.push_back(s);
      main[size_t(s)] = true;
    }
  }
  return main;
}

}  // namespace

MainSubjectThresholds MainSubjectThresholdsFor(const DetectionSettings& settings) {
  const double a = 1.0 - ClampedSensitivity(settings.sensitivity);
  const int32_t radius = settings.shakeRadius < 0 ? 12 : std::min(settings.shakeRadius, 53);
  return {int32_t(std::round((0.015 + 0.07 * a) * 255.0)), 0.15 + 0.2 * a, radius};
}

void RefineShotDrawings(const std::vector<std::vector<uint8_t>>& maps, int32_t first, int32_t end,
                        const MainSubjectThresholds& thresholds, std::vector<uint8_t>& drawingFlags) {
  assert(first >= 0 && end <= int32_t(maps.size()) && end <= int32_t(drawingFlags.size()));
  const int32_t d = end - first - 1;
  if (d < kMinTransitions) return;
  for (int32_t i = first + 1; i < end; ++i) {
    assert(maps[size_t(i)].size() == kResidualSize);
    if (maps[size_t(i)].size() != kResidualSize) return;  // not a shot of measured pairs
  }
  const MovingPixels moving = FindMovingPixels(maps, first, d, thresholds.change);
  if (moving.Count() < size_t(kMinMovingPixels)) return;

  std::array<Centre, kClusters> centres = InitialCentres(moving);
  const std::vector<int32_t> labels = Cluster(moving, centres);

  std::array<double, kClusters> magnitude{};
  for (size_t p = 0; p < moving.Count(); ++p) {
    for (int32_t t = 0; t < d; ++t)
      magnitude[size_t(labels[p])] += maps[size_t(first + t + 1)][size_t(moving.cells[p])];
  }
  std::array<Activity, kClusters> activity;
  for (int32_t c = 0; c < kClusters; ++c) activity[size_t(c)] = ActivityOf(centres[size_t(c)], thresholds.subjectRatio);
  const std::array<bool, kClusters> main = MainClusters(magnitude, activity);
  if (main[0] && main[1] && main[2]) return;

  for (int32_t t = 0; t < d; ++t) {
    const size_t frame = size_t(first + t + 1);
    if (drawingFlags[frame] == 0) continue;
    int64_t inMain = 0, other = 0;
    for (size_t p = 0; p < moving.Count(); ++p) {
      if (moving.At(t, p) == 0) continue;
      (main[size_t(labels[p])] ? inMain : other) += 1;
    }
    const int64_t total = inMain + other;
    if (total > 0 && double(inMain) < thresholds.subjectRatio * double(total)) drawingFlags[frame] = 0;
  }
}

DrawingList RefineMainSubject(const ThumbnailList& grayThumbs, const ThumbnailList& colorThumbs,
                              const DetectionSettings& settings, const DrawingList& smart,
                              const SmartMeasures* measures) {
  const int32_t n = int32_t(grayThumbs.size());
  assert(smart.shotIndex.size() == size_t(n));
  // A result that does not describe these thumbnails cannot be refined.
  if (smart.shotIndex.size() != size_t(n) || n < 2) return smart;
  const CheckedThumbnails checked(grayThumbs, colorThumbs);
  const MainSubjectThresholds thresholds = MainSubjectThresholdsFor(settings);

  std::vector<std::vector<uint8_t>> maps(static_cast<size_t>(n));
  const ResidualPairTask task{smart.shotIndex, checked.Gray(), thresholds.radius, thresholds.radius + 2, maps};
  RunParallel(1, n, task);

  std::vector<uint8_t> drawingFlags(size_t(n), 0);
  for (int32_t f : smart.drawings) {
    if (f >= 0 && f < n) drawingFlags[size_t(f)] = 1;
  }
  // Shots are refined in parallel; each writes only the flags of its own frames.
  std::vector<int32_t> shotStarts;
  for (int32_t first = 0; first < n;) {
    int32_t end = first + 1;
    while (end < n && smart.shotIndex[size_t(end)] == smart.shotIndex[size_t(end) - 1]) ++end;
    shotStarts.push_back(first);
    first = end;
  }
  shotStarts.push_back(n);
  RunParallel(0, int32_t(shotStarts.size()) - 1, [&](int32_t s) {
    RefineShotDrawings(maps, shotStarts[size_t(s)], shotStarts[size_t(s) + 1], thresholds, drawingFlags);
  });

  std::vector<uint8_t> veto(size_t(n), 0);
  bool anyVeto = false;
  for (int32_t f : smart.drawings) {
    if (f >= 0 && f < n && drawingFlags[size_t(f)] == 0) {
      veto[size_t(f)] = 1;
      anyVeto = true;
    }
  }
  if (!anyVeto) return smart;
  if (measures != nullptr) return DetectSmartMeasured(checked.Gray(), *measures, settings, &veto, &smart);
  return DetectSmart(checked.Gray(), checked.Color(), settings, &veto);
}

}  // namespace speed
