// Planar YUV (4:2:0, 4:2:2, 4:4:4; 8 to 16 bits) to 16-bit RGBA, written directly: the
// libswscale path that keeps full precision into 16-bit RGBA costs several times the decoding
// of the picture, so the common layouts take this one.
// Chroma is placed where the stream says (by default as H.264 and MPEG-2 place it:
// horizontally on even luma columns, vertically between luma rows) and interpolated
// linearly; the matrix and range are applied in float and each channel is rounded once to
// 16 bits. Alpha is opaque.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace velmo {

struct YuvCoefficients {
  float kr = 0.2126f;  // luma weights of red and blue (BT.709 by default)
  float kb = 0.0722f;
  bool fullRange = false;  // JPEG range (0..max) rather than studio range
};

// Where subsampled chroma samples sit on the luma grid.
struct ChromaSiting {
  bool horizontalCosited = true;  // on even luma columns, else between two columns
  bool verticalCosited = false;   // on even luma rows, else between two rows
};

// The chroma location a picture declares, as a number: a decoder passes on what a damaged
// stream says, which may lie outside the enumeration and so cannot be read as one.
int ChromaLocationOf(const AVFrame& picture);

// The siting of a chroma location; unspecified is the H.264 / MPEG-2 default (left), and so is
// a value outside the enumeration.
ChromaSiting SitingOf(int location);

// The weights of a libswscale matrix constant (SWS_CS_*).
YuvCoefficients CoefficientsFor(int swsMatrix, bool fullRange);

// True when pictures of `format` can be converted by ConvertYuvRows.
bool IsDirectYuv(AVPixelFormat format);

// Converts rows [rowBegin, rowEnd) of `picture` into `out` (width * 4 samples per row, the
// first at `out`). Rows are independent, so bands may run in parallel.
void ConvertYuvRows(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                    uint16_t* out);

// The same rows rounded to 8 bits (round(v * 255 / 65535) of each 16-bit value) as ARGB bytes,
// width * 4 bytes per row.
void ConvertYuvRowsArgb8(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                         uint8_t* out);

// Sums the 16-bit R, G and B values of rows [rowBegin, rowEnd) column by column into three
// planes of width sums each: R from `planes`, then G, then B (alpha is opaque). The sums must
// stay below 2^32.
void SumYuvRowPlanes(const AVFrame& picture, const YuvCoefficients& k, int rowBegin, int rowEnd,
                     uint32_t* planes);

// Tests: false runs only the scalar loops, which the vector loops must match bit for bit.
void UseVectorLoops(bool on);

}  // namespace velmo
