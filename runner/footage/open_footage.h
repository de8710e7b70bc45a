// Footage read through the FFmpeg libraries: video files and numbered image sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/footage.h"

namespace velmo {

struct FootageOptions {
  // Frame rate of an image sequence (video files carry their own rate).
  Rational inputFps{24, 1};
  // Decoded frames kept for repeated and nearby requests (at least 1), and the memory they
  // may hold together. Video frames passed over while decoding forward are kept too, so that
  // a request a little behind the decoder needs no seek. Render threads stay within a few
  // frames of each other; memory first touched costs time, so the cache is no larger. The
  // bytes hold all 16 frames of 1080p 8-bit video (3 MB each) but 7 of 4K (12 MB each), where
  // every frame kept also keeps a picture of the decoder's from being reused.
  int32_t cacheFrames = 16;
  size_t cacheBytes = size_t(96) << 20;
  // Decoder and pixel-conversion threads; 0 for one per processor.
  int32_t threads = 0;
  // First file number of an image sequence; -1 for the lowest number present.
  int64_t firstNumber = -1;
};

// What opening a video found that the user should be told: how its pictures and its frames
// are read when that is not as they are stored, and frames it declares but no longer holds.
struct FootageNotes {
  int32_t rotation = 0;       // degrees clockwise each picture was turned (0, 90, 180, 270)
  bool variableRate = false;  // frames read at their own times at the footage's FrameRate()
  int64_t cutOff = 0;         // frames the container declares that the file does not hold
};

// Opens `path`: a video file, a single image (one frame), or an image sequence pattern such
// as "shot/name_%04d.png" (PNG 8/16-bit, TIFF, EXR float, ...). Returns null with a one-line
// `error` when the path cannot be read as footage, has no frames, or (for a sequence) misses
// a file between its first and last number.
// A video is shown turned as its display matrix asks, and a variable-rate video is read at
// one constant rate with each frame at its own time (ConstantRateFootage); `notes`, when
// given, says so.
std::unique_ptr<Footage> OpenFootage(const std::string& path, const FootageOptions& options,
                                     std::string& error, FootageNotes* notes = nullptr);

}  // namespace velmo
