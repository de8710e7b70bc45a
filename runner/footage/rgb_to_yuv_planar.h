// 16-bit RGBA pictures into planar YUV of 8 to 16 bits per sample (4:4:4, 4:2:2 or 4:2:0, with
// an alpha plane when the target has one), for encoders that keep more than 8 bits: ProRes,
// H.265, FFV1 in YUV and the --pix-fmt choices. Exact integer arithmetic, so every build gives
// the same samples.
//
// Matrix and range: the weights of `k` (the source's matrix), studio range (Y 16..235, C
// 16..240, scaled by 2^(bits-8)) or, with k.fullRange, 0..2^bits-1. Alpha is always full range.
// Chroma is sited as the 8-bit path sites it (and H.264, MPEG-2 and ProRes expect): on even
// luma columns, filtered 1-2-1 across them; for 4:2:0 between two luma rows, their mean.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yuv_convert.h"

namespace velmo {

struct YuvPlanarLayout {
  int bits = 10;         // per sample, 8 to 16; above 8 samples are 16-bit little-endian words
  int chromaShiftX = 0;  // 1 for 4:2:2 and 4:2:0
  int chromaShiftY = 0;  // 1 for 4:2:0
  bool alpha = false;    // a fourth plane of alpha
};

// Writes `width` x `height` pixels of `rgba` (R, G, B, A per pixel, 0..65535, rows
// `rowSamples` apart) into planes[0] (Y), [1] (Cb), [2] (Cr) and [3] (alpha).
void RgbaToYuvPlanar(const uint16_t* rgba, size_t rowSamples, int width, int height,
                     const YuvCoefficients& k, const YuvPlanarLayout& layout, uint8_t* const planes[4],
                     const int strides[4]);

}  // namespace velmo
