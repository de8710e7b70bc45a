// Rendered RGBA or ARGB frames (8-bit, the host's 16-bit 0..32768 range, or float) into an encoder's
// picture: RGB and grey formats exactly, float formats unchanged, 8-bit studio-range 4:2:0 YUV
// from 8-bit input directly, other YUV by our own conversion (rgb_to_yuv_planar.h) or, for the
// H.264 formats that always went that way, through libswscale.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "av_handles.h"

namespace velmo {

class PictureFiller {
 public:
  // `depth`: 8, 16 or 32 bits per input channel; `argb`: pixels come as A, R, G, B rather
  // than R, G, B, A. `target`: the encoder's pixel format. `matrix`: the SWS_CS_* matrix for
  // YUV targets, of full range with `fullRange`; `swscaleYuv`: YUV goes through libswscale
  // (limited range only), as it did before our own conversion.
  PictureFiller(int width, int height, int depth, bool argb, AVPixelFormat target, int matrix,
                bool fullRange = false, bool swscaleYuv = true);

  // Writes one frame, rows `rowBytes` apart, into `picture` (allocated in the target format).
  bool Fill(const void* rgba, size_t rowBytes, AVFrame& picture, std::string& error);

 private:
  bool FillYuv(const void* rgba, size_t rowBytes, AVFrame& picture, std::string& error);
  bool FillOwnYuv(const void* rgba, size_t rowBytes, AVFrame& picture, std::string& error);

  int width_, height_, depth_;
  bool argb_;
  AVPixelFormat target_;
  int matrix_;
  bool fullRange_, swscaleYuv_;
  av::Scaler scaler_;
  std::vector<uint16_t> staging_;  // RGBA64 rows for YUV targets fed with 16-bit or float input
};

}  // namespace velmo
