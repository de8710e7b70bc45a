#include "flow/flow_estimate.h"

#include <algorithm>
#include <cmath>

#include "flow/flow_tasks.h"
#include "flow/flow_inbetween.h"

namespace speed {

namespace {

// Luma and, when asked, two chroma differences, on a 0..255 scale; beyond-range float values
// are clipped so that one hot pixel cannot dominate a patch.
FlowImage Features(const FlowImage& rgb, bool colour, float chroma) {
  FlowImage f(rgb.width, rgb.height, colour ? 3 : 1);
  const size_t n = rgb.PlaneSize();
  RunTasks(rgb.height, n, [&](int32_t y) {
    for (size_t i = size_t(y) * size_t(rgb.width); i < size_t(y + 1) * size_t(rgb.width); ++i) {
      float c[3];
      for (int32_t k = 0; k < 3; ++k) {
        const float v = rgb.Plane(k)[i];
        c[k] = std::isfinite(v) ? std::clamp(v, -0.5f, 1.5f) * 255.0f : 0.0f;
      }
      const float luma = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
      f.Plane(0)[i] = luma;
      if (colour) {
        f.Plane(1)[i] = chroma * (c[2] - luma);
        f.Plane(2)[i] = chroma * (c[0] - luma);
      }
    }
  });
  return f;
}

float Smoothstep(float x, float lo, float hi) {
  if (!(x > lo)) return 0.0f;
  if (x >= hi) return 1.0f;
  const float s = (x - lo) / (hi - lo);
  return s * s * (3.0f - 2.0f * s);
}

// What the match of every pixel of `from` in `to` is worth: how consistent the way back is,
// and the colour difference at the match.
void RateMatches(const FlowImage& from, const FlowImage& to, const FlowField& there, const FlowField& back,
                 const FlowPairSettings& s, FlowPair::Side& side) {
  const int32_t w = from.width, h = from.height;
  const size_t n = from.PlaneSize();
  side.consistency.assign(n, 0.0f);
  side.residual.assign(n, 0.0f);
  RunTasks(h, n, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const float tx = float(x) + there.u[at], ty = float(y) + there.v[at];
      float consistency = 0.0f;
      // Leaving the frame counts as hidden: nothing in `to` shows the pixel.
      if (tx > -0.5f && ty > -0.5f && tx < float(w) - 0.5f && ty < float(h) - 0.5f) {
        const float bu = SampleClamped(back.u.data(), w, h, tx, ty);
        const float bv = SampleClamped(back.v.data(), w, h, tx, ty);
        const float mismatch =
            std::sqrt((there.u[at] + bu) * (there.u[at] + bu) + (there.v[at] + bv) * (there.v[at] + bv));
        consistency = 1.0f - Smoothstep(mismatch, s.mismatchLow, s.mismatchHigh);
      }
      float residual = 0.0f;
      for (int32_t c = 0; c < 3; ++c) {
        residual += std::fabs(SampleClamped(to.Plane(c), w, h, tx, ty) - from.Plane(c)[at]);
      }
      residual = std::isfinite(residual) ? residual : 3.0f;
      // A match that shows the same colour is as good as a consistent one: in flat regions the
      // flow may wander both ways without changing any pixel.
      const float sameColour = 1.0f - Smoothstep(residual, s.sameColourLow, s.sameColourHigh);
      side.consistency[at] = std::max(consistency, sameColour);
      side.residual[at] = residual;
    }
  });
}

// A pixel hidden in the other picture is explained when the other picture's pixel at its match
// is itself consistent (something visible on both sides covers it) or when it leaves the frame;
// where both sides disagree the flow is simply wrong there.
void ExplainHidden(const FlowPair::Side& side, const FlowPair::Side& other, int32_t w, int32_t h,
                   std::vector<float>& explained) {
  explained.assign(side.u.size(), 1.0f);
  RunTasks(h, explained.size(), [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const float c = side.consistency[at];
      if (c >= 1.0f) continue;
      const float tx = std::round(float(x) + side.u[at]), ty = std::round(float(y) + side.v[at]);
      float cover = 1.0f;
      if (tx >= 0.0f && ty >= 0.0f && tx < float(w) && ty < float(h)) {
        cover = other.consistency[size_t(ty) * size_t(w) + size_t(tx)];
      }
      explained[at] = c + (1.0f - c) * cover;
    }
  });
}

// Per pixel, the share of unexplained mismatch among the moving pixels (those that move by more
// than half a pixel or match inconsistently) of the square of `radius` around it, by summed-area
// tables (serial, in double: exact enough and the same at any worker count). Hidden pixels with
// a cover count as matched: an occlusion is no sign of a wrong flow.
void RegionalMismatch(FlowPair::Side& side, int32_t w, int32_t h, int32_t radius) {
  const size_t stride = size_t(w) + 1;
  std::vector<double> moving(stride * size_t(h + 1), 0.0), bad(stride * size_t(h + 1), 0.0);
  for (int32_t y = 0; y < h; ++y) {
    double rowMoving = 0.0, rowBad = 0.0;
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const float c = side.consistency[at];
      const bool moves = side.u[at] * side.u[at] + side.v[at] * side.v[at] > 0.25f || c < 0.5f;
      rowMoving += moves ? 1.0 : 0.0;
      rowBad += moves ? double(1.0f - side.explained[at]) : 0.0;
      moving[size_t(y + 1) * stride + size_t(x + 1)] = moving[size_t(y) * stride + size_t(x + 1)] + rowMoving;
      bad[size_t(y + 1) * stride + size_t(x + 1)] = bad[size_t(y) * stride + size_t(x + 1)] + rowBad;
    }
  }
  side.regionalMismatch.assign(size_t(w) * size_t(h), 0.0f);
  for (int32_t y = 0; y < h; ++y) {
    const size_t y0 = size_t(std::max(y - radius, 0)), y1 = size_t(std::min(y + radius + 1, h));
    for (int32_t x = 0; x < w; ++x) {
      const size_t x0 = size_t(std::max(x - radius, 0)), x1 = size_t(std::min(x + radius + 1, w));
      auto box = [&](const std::vector<double>& s) {
        return s[y1 * stride + x1] - s[y0 * stride + x1] - s[y1 * stride + x0] + s[y0 * stride + x0];
      };
      const double m = box(moving);
      side.regionalMismatch[size_t(y) * size_t(w) + size_t(x)] = m > 0.5 ? float(box(bad) / m) : 0.0f;
    }
  }
}

}  // namespace

void WorkingSize(int32_t width, int32_t height, const FlowPairSettings& settings, int32_t& fieldWidth,
                 int32_t& fieldHeight) {
  const float scale = WorkingScale(width, height, settings.workingLongest);
  fieldWidth = std::max(1, int32_t(std::lround(float(width) / scale)));
  fieldHeight = std::max(1, int32_t(std::lround(float(height) / scale)));
  fieldWidth = std::min(fieldWidth, width);
  fieldHeight = std::min(fieldHeight, height);
}

FlowPair MakeFlowPair(const FlowImage& a, const FlowImage& b, int32_t width, int32_t height,
                      const FlowPairSettings& settings) {
  FlowPair pair;
  pair.width = width;
  pair.height = height;
  pair.fieldWidth = a.width;
  pair.fieldHeight = a.height;
  FlowField ab, ba;
  EstimateDenseFlows(Features(a, settings.colourFeatures, settings.chromaWeight),
                     Features(b, settings.colourFeatures, settings.chromaWeight), settings.flow,
                     ab, ba);
  RateMatches(a, b, ab, ba, settings, pair.forward);
  RateMatches(b, a, ba, ab, settings, pair.backward);
  pair.forward.u = std::move(ab.u);
  pair.forward.v = std::move(ab.v);
  pair.backward.u = std::move(ba.u);
  pair.backward.v = std::move(ba.v);
  ExplainHidden(pair.forward, pair.backward, pair.fieldWidth, pair.fieldHeight, pair.forward.explained);
  ExplainHidden(pair.backward, pair.forward, pair.fieldWidth, pair.fieldHeight, pair.backward.explained);
  const int32_t radius = std::max(1, int32_t(std::lround(settings.regionRadius * float(std::max(a.width, a.height)))));
  RunTasks(2, 2 * a.PlaneSize(), [&](int32_t side) {
    RegionalMismatch(side == 0 ? pair.forward : pair.backward, pair.fieldWidth, pair.fieldHeight, radius);
  });
  return pair;
}

}  // namespace speed
