// Writing rendered frames: video files through libavformat/libavcodec, or numbered image
// files (PNG 8/16-bit, TIFF, EXR float) chosen by the pattern's extension.
//
// Video, by container and input depth:
//   .mp4/.mov, depth 8:   H.264 (libx264) yuv420p at `crf`; lossless: H.264 RGB at qp 0
//   .mp4/.mov, depth 16/32: H.264 High 10 (yuv420p10le) at `crf`; no lossless form
//   .mkv, depth 8:        H.264 yuv420p at `crf`; lossless: FFV1 8-bit RGB
//   .mkv, depth 16/32:    FFV1 16-bit RGB, always lossless (floats clamped to 0..1)
// Odd sizes, which 4:2:0 cannot hold, are written as H.264 4:4:4. H.264 is tagged BT.709,
// limited range.
// Image files: PNG and TIFF are 8-bit for depth 8 and 16-bit otherwise; EXR keeps floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/footage.h"

namespace velmo {

struct WriterOptions {
  int32_t width = 0;   // pixels of every frame
  int32_t height = 0;
  // Bits per channel of the frames handed in: 8 (0..255), 16 (0..32768, the host's 16-bit
  // range, widened as round(v * 65535 / 32768)) or 32 (float, 0..1 nominal).
  int32_t depth = 8;
  bool argb = false;     // pixels come as A, R, G, B (the host's worlds) rather than R, G, B, A
  Rational rate{24, 1};  // output frames per second
  bool lossless = false;  // video: an exact codec (see the table above)
  int32_t crf = 18;       // H.264 quality, 0..51, lower is better
  bool alpha = false;     // keep alpha where the format can (PNG, TIFF, EXR, FFV1)
  int64_t firstNumber = 0;  // number of the first file of an image sequence
  bool overwrite = false;   // replace an existing output (never the input)
  // Frames to come, when known (0: not known). Then every file name is checked at open: a
  // single image file takes one frame, and no file of a sequence may be in the way.
  int64_t frameCount = 0;
  std::string inputPath;    // the footage being read (file or pattern): never written over
  int32_t threads = 0;      // encoder threads, 0 for one per processor
};

// Receives frames in order. The output appears only when complete: a video file is written
// under a temporary name beside the target and renamed by Finish; each image file is renamed
// into place once written. Destroying a writer before Finish removes its temporary file;
// image files already completed stay. Without `overwrite` nothing is ever renamed over a file:
// when one appears at an output name during the run (another run writing the same output),
// the writer fails, and an image sequence removes the files it had written.
class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Encodes one frame: RGBA (or ARGB, as the options say), `width` x `height`, rows
  // `rowBytes` apart, samples of the options' depth; null `rgba` encodes the frame before
  // again. False with a one-line reason on failure; the writer is then unusable.
  virtual bool WriteFrame(const void* rgba, size_t rowBytes, std::string& error) = 0;
  // Flushes the encoder and puts the output in place. False with a reason on failure, and
  // then nothing of an unfinished video stays behind.
  virtual bool Finish(std::string& error) = 0;
  virtual int64_t FramesWritten() const = 0;
};

// True when `path` names a video file (written whole at the end), not images (each written
// as its frame comes).
bool IsVideoOutput(const std::string& path);

// Opens a writer for `path`: a video file (.mp4, .mov, .mkv), a pattern such as
// "out_%04d.png" / "out_%04d.exr", or a single image file (then exactly one frame).
// Returns null with a one-line `error` for a bad path, bad options, an existing output
// without `overwrite`, an output that is no regular file, or a path that is the input. With
// `frameCount` every file of an image sequence is checked so at open, else when its frame is
// written. Temporary files that killed runs left for this output are removed.
std::unique_ptr<FrameWriter> OpenFrameWriter(const std::string& path, const WriterOptions& options,
                                             std::string& error);

}  // namespace velmo
