// The pixel part of the drawing routine: the average of one output frame's motion-blur samples,
// written into an output image. Knows nothing of the host: pixels in memory and plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "render/pixel_traits.h"

namespace speed {

// One drawn sample over a W x H source frame (pixels tightly packed, row-major): drawings A and
// B blended linearly at phase p, or, when inbetween is set, its W x H x 3 colours (red, green,
// blue) with the blend's alpha. A held sample has b == a and p == 0.
template <class Depth>
struct BlendSample {
  const typename Depth::Pixel* a = nullptr;
  const typename Depth::Pixel* b = nullptr;
  float p = 0.0f;
  const float* inbetween = nullptr;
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

}  // namespace speed
