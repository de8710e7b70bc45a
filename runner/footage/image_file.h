// Decoding one still image file (PNG, TIFF, EXR, ...) into a footage frame.
#pragma once

#include <string>

#include "picture_convert.h"

namespace velmo {

// Decodes the image at `path` into `out`; `format` receives the decoder's pixel format.
// Returns false with a one-line reason naming the file when it cannot.
bool DecodeImageFile(const std::string& path, PictureConverter& converter, DecodedFrame& out,
                     AVPixelFormat& format, std::string& error);

}  // namespace velmo
