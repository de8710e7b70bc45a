/*
 * Checks the conversion of YUV frames to 16-bit RGBA in three ways: against libswscale on smooth
 * pictures, against known black and white codes, and with the vector loops on against the same
 * call with them off. The random parts use fixed seeds, so a failure repeats. UseVectorLoops sets
 * a switch that outlasts the call, so the last test turns it back on after each scalar run;
 * otherwise later comparisons would set scalar code against itself. The scalar 16-bit result there
 * also serves as the reference for the row sums and the 8-bit ARGB output.
 */
#include "footage/yuv_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "footage/picture_convert.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace velmo {
namespace {

// Smooth ramps with a little noise: interpolated chroma matters, and no edge makes the
// placement of chroma samples dominate.
av::Frame MakeYuv(AVPixelFormat format, int width, int height, bool fullRange, AVColorSpace space) {
  av::Frame f = av::MakeFrame();
  f->format = format;
  f->width = width;
  f->height = height;
  f->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  f->colorspace = space;
  // Format and size must be set before this call, which derives the plane sizes and line lengths
  // from them.
  EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const int bits = d->comp[0].depth;
  // One 8-bit level in codes of this depth: 1 at 8 bits, 4 at 10 and 16 at 12.
  const int scale = 1 << (bits - 8);
  std::mt19937 rng(5);
  for (int plane = 0; plane < 3; ++plane) {
    // Rounds up as FFmpeg does for subsampled planes: a 33 x 17 picture in 4:2:0 has 17 x 9 chroma
    // samples.
    const int w = plane ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
    const int h = plane ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The slopes keep codes inside the studio range for the sizes used here. At 64 x 48 luma
        // peaks at 30 + 126 + 47 + 4 = 207, below 235, so clamping of extreme codes does not enter
        // the comparison.
        const int v8 = (plane == 1 ? 90 + 2 * x + y : plane == 2 ? 160 - x - y : 30 + 2 * x + y) +
                       int(rng() % 5);
        // Fills the bits below the 8-bit level as well: at 10 bits a level of 100 becomes 400 to
        // 403. At 8 bits the remainder is 0.
        const int v = v8 * scale + int(rng() % unsigned(scale));
        // linesize is in bytes and may include padding, so the row is located through a byte
        // pointer before any cast to 16-bit samples.
        uint8_t* row = f->data[plane] + ptrdiff_t(y) * f->linesize[plane];
        if (bits > 8)
          reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v);
        else
          row[x] = uint8_t(v);
      }
  }
  return f;
}

TEST(YuvConvert, AgreesWithLibswscale) {
  struct Case {
    AVPixelFormat format;
    int width, height;
    bool fullRange;
    AVColorSpace space;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, 64, 48, false, AVCOL_SPC_BT709},
      {AV_PIX_FMT_YUV420P, 33, 17, false, AVCOL_SPC_UNSPECIFIED},
      {AV_PIX_FMT_YUVJ420P, 40, 30, true, AVCOL_SPC_BT470BG},
      {AV_PIX_FMT_YUV422P, 50, 20, false, AVCOL_SPC_BT709},
      {AV_PIX_FMT_YUV444P, 31, 9, true, AVCOL_SPC_SMPTE170M},
      {AV_PIX_FMT_YUV420P10LE, 64, 36, false, AVCOL_SPC_BT709},
      {AV_PIX_FMT_YUV444P12LE, 20, 20, false, AVCOL_SPC_BT2020_NCL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format));
    ASSERT_TRUE(IsDirectYuv(c.format));
    av::Frame picture = MakeYuv(c.format, c.width, c.height, c.fullRange, c.space);
    DecodedFrame direct, reference;
    std::string error;
    ASSERT_TRUE(PictureConverter(2, true).Convert(*picture, direct, error)) << error;
    ASSERT_TRUE(PictureConverter(1, false).Convert(*picture, reference, error)) << error;
    const std::vector<uint16_t> converted = direct.Rgba16();
    // Ends the test on a size mismatch, since the loop below indexes both buffers by the length of
    // the first.
    ASSERT_EQ(converted.size(), reference.rgba16.size());
    // libswscale filters subsampled chroma a little differently (up to a few levels where the
    // noise is); a wrong matrix, range, depth or siting moves the mean by several levels.
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < converted.size(); ++i) {
      const int d = std::abs(int(converted[i]) - int(reference.rgba16[i]));
      worst = std::max(worst, d);
      sum += d;
    }
    // One 8-bit level is 65535 / 255 = 257 steps of 16 bits, so a single sample may be off by 8
    // levels, or 2056 steps. The mean, taken over alpha samples too, must stay within 0.75 of a
    // level, about 193 steps.
    EXPECT_LE(worst, 8 * 257) << "largest difference, in 16-bit steps";
    EXPECT_LE(sum / double(converted.size()), 0.75 * 257) << "mean difference";
  }
}

TEST(YuvConvert, ExtremesMapToTheEndsOfTheRange) {
  // Studio-range black and white, and full-range black and white, in 8 and 10 bits.
  struct Case {
    AVPixelFormat format;
    bool fullRange;
    // The 10-bit codes are the 8-bit ones times 4: 16, 235 and 128 become 64, 940 and 512.
    int black, white, grey;  // luma codes; chroma sits at grey
  } cases[] = {{AV_PIX_FMT_YUV420P, false, 16, 235, 128},
               {AV_PIX_FMT_YUV420P, true, 0, 255, 128},
               {AV_PIX_FMT_YUV420P10LE, false, 64, 940, 512}};
  for (const Case& c : cases) {
    for (int luma : {c.black, c.white}) {
      av::Frame f = av::MakeFrame();
      f->format = c.format;
      f->width = 4;
      f->height = 4;
      ASSERT_GE(av_frame_get_buffer(f.get(), 0), 0);
      const bool wide = c.format != AV_PIX_FMT_YUV420P;
      for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? 2 : 4); ++y)
          for (int x = 0; x < (plane ? 2 : 4); ++x) {
            uint8_t* row = f->data[plane] + ptrdiff_t(y) * f->linesize[plane];
            // Chroma at its midpoint means no colour difference, so R, G and B all follow from
            // luma alone and must land exactly on 0 or 65535.
            const int v = plane ? c.grey : luma;
            if (wide)
              reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v);
            else
              row[x] = uint8_t(v);
          }
      uint16_t out[4 * 4 * 4];
      // The range reaches the conversion through the coefficients here; the frame's own
      // color_range is not set. Rows 0 to 4 exclude the end, which fills the 4 x 4 x 4 samples of
      // out.
      ConvertYuvRows(*f, CoefficientsFor(SWS_CS_ITU709, c.fullRange), 0, 4, out);
      // Every fourth sample is alpha, which must be opaque for black as well as for white.
      for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], (i % 4 == 3 || luma == c.white) ? 65535 : 0) << i;
    }
  }
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

TEST(YuvConvert, VectorAndScalarPathsGiveTheSameBits) {
  // Random codes, including ones outside the nominal range, which must clamp alike; widths
  // that leave columns to the narrower vector loops and to the scalar tail; every chroma
  // layout and siting.
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                   AV_PIX_FMT_YUV420P10LE};
  const AVChromaLocation sitings[] = {AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER, AVCHROMA_LOC_TOPLEFT,
                                      AVCHROMA_LOC_TOP};
  for (AVPixelFormat format : formats) {
    for (AVChromaLocation siting : sitings) {
      for (int width : {37, 45, 64}) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " siting " + std::to_string(siting) +
                     " width " + std::to_string(width));
        av::Frame f = av::MakeFrame();
        f->format = format;
        f->width = width;
        // An odd height leaves the last row of a 4:2:0 picture without a partner in its chroma
        // pair.
        f->height = 5;
        f->chroma_location = siting;
        ASSERT_GE(av_frame_get_buffer(f.get(), 0), 0);
        const bool wide = format == AV_PIX_FMT_YUV420P10LE;
        std::mt19937 rng(9);
        for (int plane = 0; plane < 3; ++plane)
          for (int y = 0; y < f->height; ++y) {
            uint8_t* row = f->data[plane] + ptrdiff_t(y) * f->linesize[plane];
            for (int x = 0; x < width; ++x) {
              // Covers all 10-bit codes from 0 to 1023, beyond the studio limits of 64 and 940;
              // the 8-bit branch likewise takes any byte.
              if (wide)
                reinterpret_cast<uint16_t*>(row)[x] = uint16_t(rng() % 1024u);
              else
                row[x] = uint8_t(rng());
            }
          }
        const size_t samples = size_t(width) * 5 * 4;
        std::vector<uint16_t> vector(samples), scalar(samples);
        ConvertYuvRows(*f, CoefficientsFor(SWS_CS_ITU601, false), 0, 5, vector.data());
        UseVectorLoops(false);
        ConvertYuvRows(*f, CoefficientsFor(SWS_CS_ITU601, false), 0, 5, scalar.data());
        UseVectorLoops(true);
        // Counts mismatches over all three comparisons for this format, siting and width. The
        // first three are reported in detail, and any later ones add nothing to the output.
        int wrong = 0;
        for (size_t i = 0; i < samples; ++i)
          if (vector[i] != scalar[i] && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": " << vector[i] << " vs " << scalar[i];
        // Column sums of rows 1 to 4 in R, G and B planes, on both paths, written over anything.
        for (bool vectors : {true, false}) {
          // Three planes of one row each, R then G then B: at width 37 the green sum of column 2
          // is at index 39. The non-zero fill exposes code that adds to the buffer instead of
          // overwriting it.
          std::vector<uint32_t> planes(size_t(width) * 3, 12345);
          UseVectorLoops(vectors);
          // Starting at row 1 enters a 4:2:0 chroma pair at its second row, so a sum cannot assume
          // an even first row.
          SumYuvRowPlanes(*f, CoefficientsFor(SWS_CS_ITU601, false), 1, 5, planes.data());
          UseVectorLoops(true);
          for (size_t c = 0; c < 3; ++c)
            for (size_t x = 0; x < size_t(width); ++x) {
              uint32_t want = 0;
              // Four rows can add up to 4 * 65535 = 262140, which is why the sums are 32-bit.
              for (size_t y = 1; y < 5; ++y) want += scalar[(y * size_t(width) + x) * 4 + c];
              const uint32_t got = planes[c * size_t(width) + x];
              if (got != want && ++wrong <= 3)
                ADD_FAILURE() << (vectors ? "vector" : "scalar") << " sum of channel " << c << " column " << x << ": "
                              << got << ", want " << want;
            }
        }
        // The 8-bit ARGB rows: each 16-bit value rounded once, on both paths.
        std::vector<uint8_t> argb(samples), argbScalar(samples);
        ConvertYuvRowsArgb8(*f, CoefficientsFor(SWS_CS_ITU601, false), 0, 5, argb.data());
        UseVectorLoops(false);
        ConvertYuvRowsArgb8(*f, CoefficientsFor(SWS_CS_ITU601, false), 0, 5, argbScalar.data());
        UseVectorLoops(true);
        for (size_t px = 0; px < samples / 4; ++px)
          for (int c = 0; c < 4; ++c) {
            // Alpha comes first in the 8-bit output and last in the 16-bit one, so byte 0 is
            // checked against channel 3 and bytes 1 to 3 against channels 0 to 2.
            const uint16_t sixteen = scalar[px * 4 + size_t(c == 0 ? 3 : c - 1)];
            // Rounds to nearest instead of dropping the low byte: 255 / 257 is 0.99 and becomes 1,
            // where a shift by 8 would give 0.
            const auto want = uint8_t(std::lround(sixteen * 255.0 / 65535.0));
            if ((argb[px * 4 + size_t(c)] != want || argbScalar[px * 4 + size_t(c)] != want) && ++wrong <= 3)
              ADD_FAILURE() << "8-bit pixel " << px << " byte " << c << ": " << int(argb[px * 4 + size_t(c)])
                            << " and " << int(argbScalar[px * 4 + size_t(c)]) << ", want " << int(want);
          }
      }
    }
  }
}

}  // namespace
}  // namespace velmo
