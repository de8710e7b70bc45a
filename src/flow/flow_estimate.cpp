#include "flow/flow_estimate.h"

#include <algorithm>
#include <cmath>

#include "common/parallel.h"
#include "flow/flow_inbetween.h"

namespace speed {

namespace {

// Luma and, when asked, two chroma differences, on a 0..255 scale; beyond-range float values
// are clipped so that one hot pixel cannot dominate a patch.
FlowImage Features(const FlowImage& rgb, bool colour) {
  FlowImage f(rgb.width, rgb.height, colour ? 3 : 1);
  const size_t n = rgb.PlaneSize();
  RunParallel(0, rgb.height, [&](int32_t y) {
    for (size_t i = size_t(y) * size_t(rgb.width); i < size_t(y + 1) * size_t(rgb.width); ++i) {
      float c[3];
      for (int32_t k = 0; k < 3; ++k) {
        const float v = rgb.Plane(k)[i];
        c[k] = std::isfinite(v) ? std::clamp(v, -0.5f, 1.5f) * 255.0f : 0.0f;
      }
      const float luma = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
      f.Plane(0)[i] = luma;
      if (colour) {
        f.Plane(1)[i] = 0.5f * (c[2] - luma);
        f.Plane(2)[i] = 0.5f * (c[0] - luma);
      }
    }
  });
  (void)n;
  return f;
}

// What the match of every pixel of `from` in `to` is worth: how far the way back misses, and
// the colour difference at the match.
void RateMatches(const FlowImage& from, const FlowImage& to, const FlowField& there,
                 const FlowField& back, FlowPair::Side& side) {
  const int32_t w = from.width, h = from.height;
  const size_t n = from.PlaneSize();
  side.mismatch.assign(n, 0.0f);
  side.residual.assign(n, 0.0f);
  RunParallel(0, h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = size_t(y) * size_t(w) + size_t(x);
      const float tx = float(x) + there.u[at], ty = float(y) + there.v[at];
      float mismatch;
      // Leaving the frame counts as hidden: nothing in `to` shows the pixel.
      if (tx < -0.5f || ty < -0.5f || tx > float(w) - 0.5f || ty > float(h) - 0.5f) {
        mismatch = 1e3f;
      } else {
        const float bu = SampleClamped(back.u.data(), w, h, tx, ty);
        const float bv = SampleClamped(back.v.data(), w, h, tx, ty);
        mismatch = std::sqrt((there.u[at] + bu) * (there.u[at] + bu) + (there.v[at] + bv) * (there.v[at] + bv));
      }
      float residual = 0.0f;
      for (int32_t c = 0; c < 3; ++c) {
        residual += std::fabs(SampleClamped(to.Plane(c), w, h, tx, ty) - from.Plane(c)[at]);
      }
      side.mismatch[at] = mismatch;
      side.residual[at] = std::isfinite(residual) ? residual : 1e3f;
    }
  });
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
  EstimateDenseFlows(Features(a, settings.colourFeatures), Features(b, settings.colourFeatures), settings.flow,
                     ab, ba);
  RateMatches(a, b, ab, ba, pair.forward);
  RateMatches(b, a, ba, ab, pair.backward);
  pair.forward.u = std::move(ab.u);
  pair.forward.v = std::move(ab.v);
  pair.backward.u = std::move(ba.u);
  pair.backward.v = std::move(ba.v);
  return pair;
}

}  // namespace speed
