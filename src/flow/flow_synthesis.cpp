#include "flow/flow_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "flow/flow_tasks.h"
#include "flow/flow_inbetween.h"

namespace speed {

namespace {

constexpr uint64_t kNoSource = std::numeric_limits<uint64_t>::max();

float Smoothstep(float x, float lo, float hi) {
  if (!(x > lo)) return 0.0f;
  if (x >= hi) return 1.0f;
  const float s = (x - lo) / (hi - lo);
  return s * s * (3.0f - 2.0f * s);
}

// Forward projection of every pixel of one picture to phase `tau` of its way: each target
// pixel keeps the source whose match is best (the lowest key: match cost, then distance, then
// index), so that when several land on one pixel the one that stays visible wins. Serial: the
// pass is light, and a lowest key needs no ordering between workers.
void Splat(const FlowPair::Side& side, int32_t w, int32_t h, float tau, std::vector<uint64_t>& keys) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const float qx = float(x) + tau * side.u[at], qy = float(y) + tau * side.v[at];
      if (!(qx > -1.0f && qy > -1.0f && qx < float(w) && qy < float(h))) continue;
      const float cost = side.residual[at] + 0.3f * (1.0f - side.consistency[at]);
      const int32_t x0 = int32_t(std::floor(qx)), y0 = int32_t(std::floor(qy));
      for (int32_t dy = 0; dy < 2; ++dy) {
        for (int32_t dx = 0; dx < 2; ++dx) {
          const int32_t tx = x0 + dx, ty = y0 + dy;
          if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
          const float ex = qx - float(tx), ey = qy - float(ty);
          const float priority = cost + 0.02f * (ex * ex + ey * ey);
          uint32_t bits;
          std::memcpy(&bits, &priority, sizeof bits);
          const uint64_t key = (uint64_t(bits) << 32) | uint64_t(at);
          uint64_t& slot = keys[size_t(ty) * size_t(w) + size_t(tx)];
          if (key < slot) slot = key;
        }
      }
    }
  }
}

}  // namespace

TimeField MakeTimeField(const FlowPair& pair, float t, const SynthesisSettings& s) {
  const int32_t w = pair.fieldWidth, h = pair.fieldHeight;
  const size_t n = size_t(w) * size_t(h);
  constexpr int32_t K = TimeField::kChannels;
  std::vector<uint64_t> fromA(n, kNoSource), fromB(n, kNoSource);
  RunTasks(2, 2 * n, [&](int32_t side) {
    if (side == 0) {
      Splat(pair.forward, w, h, t, fromA);
    } else {
      Splat(pair.backward, w, h, 1.0f - t, fromB);
    }
  });

  // Combining the candidates of both sides; holes keep a negative weight sum for now.
  std::vector<float> field(n * K, 0.0f);
  std::vector<uint8_t> filled(n, 0);
  RunTasks(h, n, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      float* f = &field[at * K];
      const uint64_t ka = fromA[at], kb = fromB[at];
      const bool hasA = ka != kNoSource, hasB = kb != kNoSource;
      if (!hasA && !hasB) continue;
      const size_t pa = size_t(ka & 0xffffffffu), pb = size_t(kb & 0xffffffffu);
      // Each candidate's displacements at phase t, and whether it shows on the far side.
      float ax = 0, ay = 0, bx = 0, by = 0, consA = 0, resA = 0, explA = 0;
      float ax2 = 0, ay2 = 0, bx2 = 0, by2 = 0, consB = 0, resB = 0, explB = 0;
      if (hasA) {
        const float u = pair.forward.u[pa], v = pair.forward.v[pa];
        ax = -t * u, ay = -t * v, bx = (1.0f - t) * u, by = (1.0f - t) * v;
        consA = pair.forward.consistency[pa];
        explA = pair.forward.explained[pa];
        resA = pair.forward.residual[pa];
      }
      if (hasB) {
        const float u = pair.backward.u[pb], v = pair.backward.v[pb];
        ax2 = t * u, ay2 = t * v, bx2 = -(1.0f - t) * u, by2 = -(1.0f - t) * v;
        consB = pair.backward.consistency[pb];
        explB = pair.backward.explained[pb];
        resB = pair.backward.residual[pb];
      }
      const bool goodA = hasA && consA >= 0.5f, goodB = hasB && consB >= 0.5f;
      float wa = 1.0f - t, wb = t, residual = 0.0f, trust = 1.0f;
      // How far the moving part around is matched at all, from the candidates at hand.
      const float regional = hasA && hasB ? 0.5f * (pair.forward.regionalMismatch[pa] + pair.backward.regionalMismatch[pb])
                                          : (hasA ? pair.forward.regionalMismatch[pa] : pair.backward.regionalMismatch[pb]);
      if (goodA && goodB) {
        const float dx = ax - ax2, dy = ay - ay2;
        if (dx * dx + dy * dy < 1.0f) {
          // The two sides tell the same motion: their mean.
          f[0] = 0.5f * (ax + ax2), f[1] = 0.5f * (ay + ay2);
          f[2] = 0.5f * (bx + bx2), f[3] = 0.5f * (by + by2);
          residual = std::min(resA, resB);
        } else if (ka < kb) {
          f[0] = ax, f[1] = ay, f[2] = bx, f[3] = by, residual = resA;
        } else {
          f[0] = ax2, f[1] = ay2, f[2] = bx2, f[3] = by2, residual = resB;
        }
      } else if (goodA) {
        f[0] = ax, f[1] = ay, f[2] = bx, f[3] = by, residual = resA;
      } else if (goodB) {
        f[0] = ax2, f[1] = ay2, f[2] = bx2, f[3] = by2, residual = resB;
      } else if (hasA && hasB) {
        // Something leaving and something arriving: each side shows its own.
        f[0] = ax, f[1] = ay, f[2] = bx2, f[3] = by2, trust = std::min(explA, explB);
      } else if (hasA) {
        f[0] = ax, f[1] = ay, f[2] = bx, f[3] = by, wb = 0.0f, trust = explA;
      } else {
        f[0] = ax2, f[1] = ay2, f[2] = bx2, f[3] = by2, wa = 0.0f, trust = explB;
      }
      // A side whose sample lies outside its picture cannot show this pixel.
      const float fx = float(x), fy = float(y);
      const bool insideA = fx + f[0] > -0.5f && fy + f[1] > -0.5f && fx + f[0] < float(w) - 0.5f && fy + f[1] < float(h) - 0.5f;
      const bool insideB = fx + f[2] > -0.5f && fy + f[3] > -0.5f && fx + f[2] < float(w) - 0.5f && fy + f[3] < float(h) - 0.5f;
      if (!insideA && wb > 0.0f && insideB) wa = 0.0f;
      if (!insideB && wa > 0.0f && insideA) wb = 0.0f;
      f[4] = wb / (wa + wb);
      // Poor colour agreement or an unexplained miss hand the pixel to the blend.
      const float share = Smoothstep(residual, s.residualLow, s.residualHigh);
      const float hedge = s.regionShare * Smoothstep(regional, s.regionLow, s.regionHigh);
      f[5] = 1.0f - (1.0f - share) * trust * (1.0f - hedge);
      filled[at] = 1;
    }
  });

  // Holes (nothing projected there) take the mean of their filled neighbours, a ring per pass;
  // each pass reads only what the passes before filled.
  std::vector<uint32_t> holes;
  for (size_t at = 0; at < n; ++at) {
    if (!filled[at]) holes.push_back(uint32_t(at));
  }
  std::vector<float> fills;
  std::vector<uint8_t> reached;
  for (int32_t pass = 0; pass < s.holePasses && !holes.empty(); ++pass) {
    fills.assign(holes.size() * K, 0.0f);
    reached.assign(holes.size(), 0);
    const int32_t chunks = int32_t((holes.size() + 4095) / 4096);
    RunTasks(chunks, holes.size(), [&](int32_t chunk) {
      const size_t end = std::min(holes.size(), size_t(chunk + 1) * 4096);
      for (size_t i = size_t(chunk) * 4096; i < end; ++i) {
        const size_t at = holes[i];
        const int32_t x = int32_t(at % size_t(w)), y = int32_t(at / size_t(w));
        float sum[K] = {};
        int32_t count = 0;
        const size_t around[4] = {x > 0 ? at - 1 : at, x + 1 < w ? at + 1 : at, y > 0 ? at - size_t(w) : at,
                                  y + 1 < h ? at + size_t(w) : at};
        for (size_t q : around) {
          if (q == at || !filled[q]) continue;
          for (int32_t k = 0; k < K; ++k) sum[k] += field[q * K + size_t(k)];
          ++count;
        }
        if (count == 0) continue;
        for (int32_t k = 0; k < K; ++k) fills[i * K + size_t(k)] = sum[k] / float(count);
        reached[i] = 1;
      }
    });
    size_t kept = 0;
    for (size_t i = 0; i < holes.size(); ++i) {
      if (reached[i]) {
        std::copy_n(&fills[i * K], K, &field[size_t(holes[i]) * K]);
        filled[holes[i]] = 1;
      } else {
        holes[kept++] = holes[i];
      }
    }
    if (kept == holes.size()) break;
    holes.resize(kept);
  }
  // What no pass reached is the plain blend.
  for (size_t at = 0; at < n; ++at) {
    if (filled[at]) continue;
    float* f = &field[at * K];
    f[0] = f[1] = f[2] = f[3] = 0.0f;
    f[4] = t;
    f[5] = 1.0f;
  }

  // The blend's share softened over 3 x 3 so that it fades in and out.
  std::vector<float> share(n);
  for (size_t at = 0; at < n; ++at) share[at] = field[at * K + 5];
  RunTasks(h, n, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      float sum = 0.0f;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        const int32_t yy = std::clamp(y + dy, 0, h - 1);
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t xx = std::clamp(x + dx, 0, w - 1);
          sum += share[size_t(yy) * size_t(w) + size_t(xx)];
        }
      }
      field[(size_t(y) * size_t(w) + size_t(x)) * K + 5] = sum / 9.0f;
    }
  });
  TimeField out;
  out.width = w;
  out.height = h;
  out.values = std::move(field);
  return out;
}

void HedgeTimeField(TimeField& field, const std::vector<float>& disagreement, const SynthesisSettings& s) {
  const int32_t w = field.width, h = field.height;
  constexpr int32_t K = TimeField::kChannels;
  RunTasks(h, disagreement.size(), [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      if (disagreement[at] < 0.0f) continue;
      // The mean over 3 x 3 of the sampled field pixels, so that single edges do not count.
      float sum = 0.0f;
      int32_t count = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        const int32_t yy = std::clamp(y + dy, 0, h - 1);
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t xx = std::clamp(x + dx, 0, w - 1);
          const float d = disagreement[size_t(yy) * size_t(w) + size_t(xx)];
          if (d >= 0.0f) sum += d, ++count;
        }
      }
      const float share = s.disagreementShare * Smoothstep(sum / float(count), s.disagreementLow, s.disagreementHigh);
      float& blend = field.values[at * K + 5];
      blend = 1.0f - (1.0f - blend) * (1.0f - share);
    }
  });
}

}  // namespace speed
