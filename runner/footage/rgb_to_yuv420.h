// 8-bit RGB pictures into 8-bit 4:2:0 YUV of studio range, for the encoder: several times
// faster than the libswscale path that keeps full chroma precision, with exact integer
// arithmetic, so every build and every vector loop gives the same bytes.
// Chroma is sited as H.264 and MPEG-2 place it by default (horizontally on even luma columns,
// vertically between two luma rows) and filtered to that siting: 1-2-1 across the columns,
// the mean of the two rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yuv_convert.h"

namespace velmo {

// Which byte of a four-byte pixel holds red, green and blue; the fourth byte is ignored.
struct RgbBytes {
  int r = 0, g = 1, b = 2;
};

// The planes of an 8-bit 4:2:0 picture: luma width x height, chroma (width + 1) / 2 by
// (height + 1) / 2.
struct Yuv420Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int yStride, uStride, vStride;
};

// Converts `width` x `height` pixels, rows `rowBytes` apart, with the luma weights of `k`
// (its range is ignored: the output is always of studio range).
void RgbToYuv420(const uint8_t* pixels, size_t rowBytes, int width, int height, RgbBytes order,
                 const YuvCoefficients& k, const Yuv420Planes& out);

// Tests: false runs only the scalar loops, which the vector loops must match bit for bit.
void UseVectorRgbToYuv(bool on);

}  // namespace velmo
