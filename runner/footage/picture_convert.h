// Decoded pictures to footage frames, 16-bit RGBA: planar YUV kept as decoded and converted
// row by row when a world is made from it (yuv_convert.h), other YUV layouts through libswscale, both with the matrix and range the stream declares;
// RGB, grey and palette pictures widened exactly (8-bit v becomes v * 257); float pictures
// copied into float RGBA unchanged.
#pragma once

#include <string>

#include "av_handles.h"
#include "core/footage.h"

namespace velmo {

// True for pixel formats whose samples are floats (EXR).
bool IsFloatPixelFormat(AVPixelFormat format);
// True when the pixel format carries an alpha channel.
bool PixelFormatHasAlpha(AVPixelFormat format);
// The libswscale matrix (SWS_CS_*) for a picture: its declared colour space, else BT.709
// for HD sizes (width >= 1280 or height >= 720) and BT.601 below.
int ColourMatrixFor(AVColorSpace space, int width, int height);

// Holds the libswscale context between pictures of one stream; not thread-safe.
class PictureConverter {
 public:
  // `threads`: conversion threads, 0 for one per processor. `directYuv`: false sends every
  // YUV picture through libswscale (for comparisons).
  explicit PictureConverter(int threads = 0, bool directYuv = true)
      : threads_(threads), directYuv_(directYuv) {}

  // True when Convert only references `picture` (planar YUV), so that keeping frames
  // that pass by costs no conversion.
  bool KeepsPlanar(const AVFrame& picture) const;

  // Writes `picture` into `out`, reusing out's storage when it already has the right size.
  // Returns false with a one-line reason for a picture it cannot convert.
  bool Convert(const AVFrame& picture, DecodedFrame& out, std::string& error);

 private:
  bool ConvertYuv(const AVFrame& picture, DecodedFrame& out, std::string& error);
  // Planar YUV stays as decoded, referenced, and is converted row by row when used.
  bool KeepYuv(const AVFrame& picture, int matrix, bool fullRange, DecodedFrame& out,
               std::string& error);

  int threads_;
  bool directYuv_;
  av::Scaler scaler_;
  // The settings scaler_ was made for.
  int scalerWidth_ = 0, scalerHeight_ = 0, scalerFormat_ = -1, scalerMatrix_ = -1,
      scalerFullRange_ = -1, scalerSiting_ = -1;
};

}  // namespace velmo
