#include "rgb_to_yuv_planar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmo {

namespace {

constexpr int kShift = 30;  // weights are fixed point with this many fraction bits

// Weights per 16-bit input unit, so that one pixel's sample is (dot + offset) >> kShift.
struct Weights {
  int64_t y[3], u[3], v[3];
  int64_t yOffset, cOffset;  // the black level and chroma zero, with the rounding half
  int64_t max;
};

Weights WeightsFor(const YuvCoefficients& k, int bits) {
  const double kr = double(k.kr), kb = double(k.kb);
  const double top = double((1 << bits) - 1);
  const double scale = double(1 << (bits - 8));
  const double ys = (k.fullRange ? top : 219.0 * scale) / 65535.0 * double(int64_t(1) << kShift);
  const double cs = (k.fullRange ? top : 224.0 * scale) / 65535.0 * double(int64_t(1) << kShift);
  Weights w{};
  // Green takes what rounding left in luma, and each chroma row sums to zero, so that white is
  // exactly the top of the range and every grey has neutral chroma.
  const int64_t ySum = std::llround(ys);
  w.y[0] = std::llround(kr * ys);
  w.y[2] = std::llround(kb * ys);
  w.y[1] = ySum - w.y[0] - w.y[2];
  w.u[2] = std::llround(0.5 * cs);
  w.u[0] = -std::llround(kr / (2.0 * (1.0 - kb)) * cs);
  w.u[1] = -w.u[0] - w.u[2];
  w.v[0] = std::llround(0.5 * cs);
  w.v[2] = -std::llround(kb / (2.0 * (1.0 - kr)) * cs);
  w.v[1] = -w.v[0] - w.v[2];
  const int64_t half = int64_t(1) << (kShift - 1);
  w.yOffset = (int64_t(k.fullRange ? 0 : 16 << (bits - 8)) << kShift) + half;
  w.cOffset = (int64_t(1 << (bits - 1)) << kShift) + half;
  w.max = (int64_t(1) << bits) - 1;
  return w;
}

void Put(uint8_t* row, int x, int bits, int64_t value, int64_t max) {
  const int64_t v = std::clamp<int64_t>(value, 0, max);
  if (bits <= 8) {
    row[x] = uint8_t(v);
    return;
  }
  row[2 * x] = uint8_t(v & 0xFF);
  row[2 * x + 1] = uint8_t(v >> 8);
}

int64_t Dot(const int64_t* w, const int64_t* rgb) { return w[0] * rgb[0] + w[1] * rgb[1] + w[2] * rgb[2]; }

// Sum of one column's R, G, B over the rows that make one chroma row (one or two), weighted so
// that a 4:2:0 sum counts each row once and a single row twice.
void ColumnSums(const uint16_t* a, const uint16_t* b, int width, bool twoRows, std::vector<int64_t>& sums) {
  sums.assign(size_t(width) * 3, 0);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c)
      sums[size_t(x) * 3 + size_t(c)] = twoRows ? int64_t(a[4 * x + c]) + b[4 * x + c] : 2 * int64_t(a[4 * x + c]);
}

// One chroma row from column sums (each the weight of two pixels): every column, or every
// second one filtered 1-2-1 with the edge column repeated.
void ChromaRow(const std::vector<int64_t>& sums, int width, int shiftX, const Weights& w, int bits, uint8_t* u,
               uint8_t* v) {
  const int samples = (width + shiftX) >> shiftX;
  for (int c = 0; c < samples; ++c) {
    int64_t rgb[3];
    int shift = kShift + 1;  // the sums weigh two pixels
    if (shiftX == 0) {
      for (int i = 0; i < 3; ++i) rgb[i] = sums[size_t(c) * 3 + size_t(i)];
    } else {
      const int x = 2 * c, left = std::max(x - 1, 0), right = std::min(x + 1, width - 1);
      for (int i = 0; i < 3; ++i)
        rgb[i] = sums[size_t(left) * 3 + size_t(i)] + 2 * sums[size_t(x) * 3 + size_t(i)] +
                 sums[size_t(right) * 3 + size_t(i)];
      shift += 2;
    }
    const int64_t offset = (w.cOffset - (int64_t(1) << (kShift - 1))) << (shift - kShift);
    const int64_t half = int64_t(1) << (shift - 1);
    Put(u, c, bits, (Dot(w.u, rgb) + offset + half) >> shift, w.max);
    Put(v, c, bits, (Dot(w.v, rgb) + offset + half) >> shift, w.max);
  }
}

}  // namespace

void RgbaToYuvPlanar(const uint16_t* rgba, size_t rowSamples, int width, int height, const YuvCoefficients& k,
                     const YuvPlanarLayout& layout, uint8_t* const planes[4], const int strides[4]) {
  if (width <= 0 || height <= 0) return;
  const Weights w = WeightsFor(k, layout.bits);
  const int64_t alphaTop = (int64_t(1) << layout.bits) - 1;
  for (int y = 0; y < height; ++y) {
    const uint16_t* in = rgba + rowSamples * size_t(y);
    uint8_t* luma = planes[0] + ptrdiff_t(strides[0]) * y;
    for (int x = 0; x < width; ++x) {
      const int64_t rgb[3] = {in[4 * x], in[4 * x + 1], in[4 * x + 2]};
      Put(luma, x, layout.bits, (Dot(w.y, rgb) + w.yOffset) >> kShift, w.max);
    }
    if (layout.alpha) {
      uint8_t* a = planes[3] + ptrdiff_t(strides[3]) * y;
      for (int x = 0; x < width; ++x)
        Put(a, x, layout.bits, (int64_t(in[4 * x + 3]) * alphaTop + 32767) / 65535, alphaTop);
    }
  }
  std::vector<int64_t> sums;
  const int chromaRows = (height + layout.chromaShiftY) >> layout.chromaShiftY;
  for (int cy = 0; cy < chromaRows; ++cy) {
    const int y0 = cy << layout.chromaShiftY;
    const int y1 = layout.chromaShiftY ? std::min(y0 + 1, height - 1) : y0;
    ColumnSums(rgba + rowSamples * size_t(y0), rgba + rowSamples * size_t(y1), width, y1 != y0, sums);
    ChromaRow(sums, width, layout.chromaShiftX, w, layout.bits, planes[1] + ptrdiff_t(strides[1]) * cy,
              planes[2] + ptrdiff_t(strides[2]) * cy);
  }
}

}  // namespace velmo
