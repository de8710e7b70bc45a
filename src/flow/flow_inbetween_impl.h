// The picture-facing halves of the estimation and the synthesis: reading a Picture into the
// working size, and the in-between at full size from the motion at the working size. The
// rest works on float planes in the .cpp files.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "flow/flow_tasks.h"
#include "flow/flow_estimate.h"
#include "flow/flow_image.h"
#include "flow/flow_synthesis.h"

namespace speed {

// The picture area-averaged to fieldWidth x fieldHeight, red, green and blue planes.
template <class Picture>
FlowImage ReadWorkingImage(const Picture& picture, int32_t fieldWidth, int32_t fieldHeight) {
  const int32_t w = picture.Width(), h = picture.Height();
  const AreaTaps across = MakeAreaTaps(w, fieldWidth), down = MakeAreaTaps(h, fieldHeight);
  FlowImage image(fieldWidth, fieldHeight, 3);
  RunFlowParallel(fieldHeight, [&](int32_t y) {
    std::vector<float> row(size_t(w) * 3), sum(size_t(w) * 3, 0.0f);
    const int32_t first = down.first[size_t(y)], offset = down.offset[size_t(y)];
    for (int32_t k = 0; k < down.count[size_t(y)]; ++k) {
      picture.Row(first + k, row.data());
      const float weight = down.weights[size_t(offset + k)];
      for (size_t i = 0; i < row.size(); ++i) sum[i] += row[i] * weight;
    }
    for (int32_t x = 0; x < fieldWidth; ++x) {
      float rgb[3] = {0.0f, 0.0f, 0.0f};
      const int32_t fx = across.first[size_t(x)], ox = across.offset[size_t(x)];
      for (int32_t k = 0; k < across.count[size_t(x)]; ++k) {
        const float weight = across.weights[size_t(ox + k)];
        for (int32_t c = 0; c < 3; ++c) rgb[c] += sum[size_t(fx + k) * 3 + size_t(c)] * weight;
      }
      for (int32_t c = 0; c < 3; ++c) image.Plane(c)[size_t(y) * size_t(fieldWidth) + size_t(x)] = rgb[c];
    }
  });
  return image;
}

template <class Picture>
FlowPair EstimateFlowPair(const Picture& a, const Picture& b, const FlowPairSettings& settings) {
  int32_t fw = 0, fh = 0;
  WorkingSize(a.Width(), a.Height(), settings, fw, fh);
  return MakeFlowPair(ReadWorkingImage(a, fw, fh), ReadWorkingImage(b, fw, fh), a.Width(), a.Height(), settings);
}

template <class Picture>
FlowPair EstimateFlowPair(const Picture& a, const Picture& b) {
  return EstimateFlowPair(a, b, FlowPairSettings{});
}

namespace flow_detail {

// The picture's value at (x, y) by bilinear interpolation, coordinates clamped to it.
template <class Picture>
[[gnu::always_inline]] inline void SampleRgb(const Picture& p, int32_t w, int32_t h, float x, float y, float* rgb) {
  x = x < 0.0f ? 0.0f : (x > float(w - 1) ? float(w - 1) : x);
  y = y < 0.0f ? 0.0f : (y > float(h - 1) ? float(h - 1) : y);
  const int32_t x0 = int32_t(x), y0 = int32_t(y);
  const float fx = x - float(x0), fy = y - float(y0);
  float v00[3], v10[3], v01[3], v11[3];
  p.Rgb(x0, y0, v00);
  const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  p.Rgb(x1, y0, v10);
  p.Rgb(x0, y1, v01);
  p.Rgb(x1, y1, v11);
  for (int32_t c = 0; c < 3; ++c) {
    const float top = v00[c] + (v10[c] - v00[c]) * fx;
    const float bottom = v01[c] + (v11[c] - v01[c]) * fx;
    rgb[c] = top + (bottom - top) * fy;
  }
}

}  // namespace flow_detail

template <class Picture>
void SynthesizeInbetween(const Picture& a, const Picture& b, const FlowPair& flows, float t, float* out,
                         const SynthesisSettings& settings) {
  TimeField field = MakeTimeField(flows, t, settings);
  const int32_t w = a.Width(), h = a.Height();
  const int32_t fw = field.width, fh = field.height;
  const float sx = float(w) / float(fw), sy = float(h) / float(fh);
  constexpr int32_t K = TimeField::kChannels;
  if (settings.disagreementShare > 0.0f) {
    // How far the two moved pictures disagree, from one full-size sample per field pixel (the
    // hedge averages them over 3 x 3 field pixels).
    std::vector<float> disagreement(size_t(fw) * size_t(fh), -1.0f);
    RunFlowParallel(fh, [&](int32_t fy) {
      for (int32_t fx = 0; fx < fw; ++fx) {
        const size_t at = size_t(fy) * size_t(fw) + size_t(fx);
        const float* f = &field.values[at * K];
        if (!(f[4] > 0.0f && f[4] < 1.0f)) continue;
        const float x = (float(fx) + 0.5f) * sx - 0.5f, y = (float(fy) + 0.5f) * sy - 0.5f;
        float pa[3], pb[3];
        flow_detail::SampleRgb(a, w, h, x + f[0] * sx, y + f[1] * sy, pa);
        flow_detail::SampleRgb(b, w, h, x + f[2] * sx, y + f[3] * sy, pb);
        const float sum = std::fabs(pa[0] - pb[0]) + std::fabs(pa[1] - pb[1]) + std::fabs(pa[2] - pb[2]);
        disagreement[at] = std::isfinite(sum) ? sum : 3.0f;
      }
    });
    HedgeTimeField(field, disagreement, settings);
  }
  // Where each column falls in the field; rows interpolate the field once, columns per pixel.
  std::vector<int32_t> col0(static_cast<size_t>(w)), col1(static_cast<size_t>(w));
  std::vector<float> colWeight(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) {
    const float fx = std::clamp((float(x) + 0.5f) / sx - 0.5f, 0.0f, float(fw - 1));
    col0[size_t(x)] = int32_t(fx);
    col1[size_t(x)] = std::min(col0[size_t(x)] + 1, fw - 1);
    colWeight[size_t(x)] = fx - float(col0[size_t(x)]);
  }
  // Blocks of rows, so that each worker sets up its row buffers once per block.
  constexpr int32_t C = K, kBlockRows = 16;
  RunFlowParallel((h + kBlockRows - 1) / kBlockRows, [&](int32_t block) {
    // The field interpolated to one row of pixels, one plane per channel.
    std::vector<float> rowField(size_t(fw) * C), pixelField(size_t(w) * C);
    for (int32_t y = block * kBlockRows; y < std::min(h, (block + 1) * kBlockRows); ++y) {
      const float fy = std::clamp((float(y) + 0.5f) / sy - 0.5f, 0.0f, float(fh - 1));
      const int32_t y0 = int32_t(fy), y1 = std::min(y0 + 1, fh - 1);
      const float wy = fy - float(y0);
      for (int32_t k = 0; k < C; ++k) {
        const float* top = &field.values[size_t(y0) * size_t(fw) * K + size_t(k)];
        const float* bottom = &field.values[size_t(y1) * size_t(fw) * K + size_t(k)];
        float* row = &rowField[size_t(k) * size_t(fw)];
        for (int32_t fx = 0; fx < fw; ++fx) {
          row[fx] = top[size_t(fx) * K] + (bottom[size_t(fx) * K] - top[size_t(fx) * K]) * wy;
        }
        float* pixels = &pixelField[size_t(k) * size_t(w)];
        for (int32_t x = 0; x < w; ++x) {
          const float left = row[col0[size_t(x)]], right = row[col1[size_t(x)]];
          pixels[x] = left + (right - left) * colWeight[size_t(x)];
        }
      }
      const float* fAx = &pixelField[0];
      const float* fAy = &pixelField[size_t(w)];
      const float* fBx = &pixelField[2 * size_t(w)];
      const float* fBy = &pixelField[3 * size_t(w)];
      const float* fShare = &pixelField[4 * size_t(w)];
      const float* fBlend = &pixelField[5 * size_t(w)];
      float* o = out + size_t(y) * size_t(w) * 3;
      for (int32_t x = 0; x < w; ++x) {
        float pa[3], pb[3], warp[3];
        const float share = fShare[x];
        if (fAx[x] == 0.0f && fAy[x] == 0.0f && fBx[x] == 0.0f && fBy[x] == 0.0f) {
          // Nothing moves here (a held background): the samples are the pixels themselves.
          a.Rgb(x, y, pa);
          b.Rgb(x, y, pb);
          for (int32_t c = 0; c < 3; ++c) warp[c] = pa[c] + share * (pb[c] - pa[c]);
        } else if (share <= 0.0f) {
          flow_detail::SampleRgb(a, w, h, float(x) + fAx[x] * sx, float(y) + fAy[x] * sy, warp);
        } else if (share >= 1.0f) {
          flow_detail::SampleRgb(b, w, h, float(x) + fBx[x] * sx, float(y) + fBy[x] * sy, warp);
        } else {
          flow_detail::SampleRgb(a, w, h, float(x) + fAx[x] * sx, float(y) + fAy[x] * sy, pa);
          flow_detail::SampleRgb(b, w, h, float(x) + fBx[x] * sx, float(y) + fBy[x] * sy, pb);
          // Written as a step from a so that equal samples give exactly that value.
          for (int32_t c = 0; c < 3; ++c) warp[c] = pa[c] + share * (pb[c] - pa[c]);
        }
        // Shares of the blend below 1/1024 change no output level; they are left out.
        const float blendShare = fBlend[x];
        if (blendShare > 1.0f / 1024.0f) {
          a.Rgb(x, y, pa);
          b.Rgb(x, y, pb);
          for (int32_t c = 0; c < 3; ++c) {
            const float blend = pa[c] + t * (pb[c] - pa[c]);
            warp[c] += blendShare * (blend - warp[c]);
          }
        }
        o[3 * x] = warp[0];
        o[3 * x + 1] = warp[1];
        o[3 * x + 2] = warp[2];
      }
    }
  });
}

template <class Picture>
void SynthesizeInbetween(const Picture& a, const Picture& b, const FlowPair& flows, float t, float* out) {
  SynthesizeInbetween(a, b, flows, t, out, SynthesisSettings{});
}

}  // namespace speed
