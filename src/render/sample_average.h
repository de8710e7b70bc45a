// The pixel part of the drawing routine: the average of one output frame's motion-blur samples,
// written into an output image. Knows nothing of the host: pixels in memory and plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/pixel_traits.h"

namespace speed {

// One drawn sample over a W x H source frame (row-major, rowPixels pixels from one row to the
// next, W when 0): drawings A and B blended linearly at phase p, or, when inbetween is set, its
// W x H x 3 colours (red, green, blue, tightly packed) with the blend's alpha. A held sample
// has b == a and p == 0.
template <class Depth>
struct BlendSample {
  const typename Depth::Pixel* a = nullptr;
  const typename Depth::Pixel* b = nullptr;
  float p = 0.0f;
  const float* inbetween = nullptr;
  size_t rowPixels = 0;
};

// Output pixels of one depth: row i starts at pixels + i * rowBytes.
struct OutputView {
  void* pixels = nullptr;
  ptrdiff_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Writes every pixel of the output: pixel (j, i) shows source pixel (left + j, top + i) as the
// average of the samples (each weighing 1 / samples.size()), transparent black where that lies
// outside the W x H source frame. Per pixel the samples are added in order, in single precision.
// samples must not be empty.
template <class Depth>
void DrawSampleAverage(std::span<const BlendSample<Depth>> samples, int32_t W, int32_t H,
                       int32_t left, int32_t top, const OutputView& out);

// The same average built up as the samples come, for samples that cannot all be held at once
// (in-betweens of a large frame): every output pixel keeps its running sums, which costs
// 16 bytes a pixel. Added in the same order, the output is bit-identical to DrawSampleAverage.
template <class Depth>
class SampleSums {
 public:
  // Sums for the output `out` showing the W x H source frame from (left, top), as
  // DrawSampleAverage places it. In 32-bit float an output whose pixels are 16-byte aligned
  // holds the sums itself (its pixels are four floats), so nothing more is allocated.
  SampleSums(int32_t W, int32_t H, int32_t left, int32_t top, const OutputView& out);

  // Adds the samples after those added before; their pixels are not read again.
  void Add(std::span<const BlendSample<Depth>> samples);
  // Samples added so far.
  size_t Count() const { return count_; }
  // Writes the average of every sample added (at least one) into out, whose size is the one
  // given at construction.
  void Write(const OutputView& out) const;

 private:
  // The sums of output row i (inside the source), from column j0.
  float* RowSums(int32_t i) const { return base_ + ptrdiff_t(i - firstRow_) * rowFloats_; }

  int32_t W_, H_, left_, top_, outWidth_, outHeight_;
  int64_t j0_ = 0, j1_ = 0;  // output columns that show source columns
  std::vector<float> own_;   // (j1 - j0) pixels of 4 sums per output row inside the source
  float* base_ = nullptr;    // RowSums(firstRow_)
  int32_t firstRow_ = 0;
  ptrdiff_t rowFloats_ = 0;
  size_t count_ = 0;
};

}  // namespace speed
