// Which encoder and pixel format an output gets: by the file's extension, or by --codec and
// --pix-fmt, and whether the source's alpha survives. Combinations that cannot work (ProRes in
// .mp4, alpha in H.264, EXR from an 8-bit render) are refused here, before anything is
// rendered, with the combinations that do work.
//
// Defaults by extension (what `velmo render` wrote before --codec existed, except .mov):
//   .mp4        H.264: yuv420p at depth 8, yuv420p10le at 16/32 (4:4:4 for odd sizes, which
//               4:2:0 cannot hold, with a note that says so);
//               lossless: H.264 RGB at qp 0 (depth 8 only)
//   .mov        ProRes 422 HQ (yuv422p10le); ProRes 4444 with alpha when the source has alpha
//   .mkv        H.264 at depth 8, FFV1 16-bit RGB at 16/32; lossless: FFV1
//   .png/.tif   8-bit at depth 8, 16-bit otherwise; .exr float (16/32 only)
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct OutputRequest {
  std::string codec;   // --codec: h264, h265, prores, prores4444, ffv1, png, exr; empty: by extension
  std::string pixFmt;  // --pix-fmt: an FFmpeg pixel format name; empty: the codec's own
  int32_t depth = 8;   // bits per channel of the render (8, 16, 32)
  bool lossless = false;
  bool sourceAlpha = false;  // the source has alpha, kept where the output can hold it
  // The pictures the encoder is given (as stored: turned back where the container shows them
  // turned); 0 when not yet known, which skips the checks of size.
  int32_t width = 0;
  int32_t height = 0;
};

struct OutputFormat {
  std::string codec;      // our name for it (as --codec spells it, or "tiff")
  std::string encoder;    // FFmpeg's encoder
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  bool video = true;      // a video stream, else image files
  bool x264 = false;      // libx264 / libx264rgb quality options
  bool x265 = false;
  bool qpZero = false;    // libx264 at a fixed quantiser 0
  int proresProfile = -1;  // prores_ks profile (3 HQ, 4 4444)
  bool alpha = false;     // the output keeps the source's alpha
  // Converted through libswscale, as H.264 was before our own deep conversion existed, so that
  // those renders keep their exact pixels.
  bool swscaleYuv = false;
  // What the user should know of the choice (4:4:4 where 4:2:0 cannot hold the size); empty
  // when nothing.
  std::string note;
};

// The format for `path` (a video file, an image or an image pattern), or nullopt with a
// one-line reason that names what works. An unknown extension is refused too, and so are sizes
// a format cannot hold or its encoder cannot write correctly: 4:2:0 at an odd width or height,
// 4:2:2 H.264 and H.265 at an odd width, ProRes 422 at widths of 16n+1 (FFmpeg's encoder
// garbles their last columns).
std::optional<OutputFormat> ChooseOutputFormat(const std::string& path, const OutputRequest& request,
                                               std::string& error);

// The extension (lower case) is that of a video container velmo writes.
bool IsVideoExtension(const std::string& ext);
bool IsImageExtension(const std::string& ext);

// Whether a container of this extension can carry sound (image files cannot).
bool ContainerHoldsSound(const std::string& path);

// The --codec names, for help and messages.
const std::vector<std::string>& CodecNames();

}  // namespace velmo
