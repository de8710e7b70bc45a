// Writing rendered frames: video files through libavformat/libavcodec, or numbered image
// files (PNG 8/16-bit, TIFF, EXR float). output_format.h says which encoder and pixel format
// each output gets. A video carries the source's colour tags (what its frames were converted
// with), sample aspect ratio, start timecode and, when planned, its sound (audio_transfer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/footage.h"
#include "footage/audio_transfer.h"
#include "footage/output_format.h"
#include "footage/source_streams.h"

namespace velmo {

struct WriterOptions {
  int32_t width = 0;   // pixels of every frame
  int32_t height = 0;
  // Bits per channel of the frames handed in: 8 (0..255), 16 (0..32768, the host's 16-bit
  // range, widened as round(v * 65535 / 32768)) or 32 (float, 0..1 nominal).
  int32_t depth = 8;
  bool argb = false;     // pixels come as A, R, G, B (the host's worlds) rather than R, G, B, A
  Rational rate{24, 1};  // output frames per second
  bool lossless = false;  // video: an exact codec (output_format.h)
  int32_t crf = 18;       // H.264 and H.265 quality, 0..51, lower is better
  bool alpha = false;     // keep alpha where the format can (PNG, TIFF, EXR, FFV1, ProRes 4444)
  std::string codec;      // --codec, empty for the extension's own (output_format.h)
  std::string pixFmt;     // --pix-fmt, empty for the codec's own
  // Of the source, carried into a video: the colour the frames are converted with and tagged
  // as, the sample aspect ratio (0/1: none), the timecode of the first frame written ("" none).
  ColourTags colour;
  AVRational sampleAspect{0, 1};
  std::string timecode;
  // The turn clockwise (0, 90, 180, 270) the source asked its pictures to be shown at; frames
  // come in as shown. A .mp4 or .mov stores them turned back, as the source stored its own,
  // with the same display matrix; Matroska (which FFmpeg 5.1 cannot give one) keeps them as
  // shown.
  int32_t rotation = 0;
  std::optional<AudioPlan> audio;  // sound carried into a video
  int64_t firstNumber = 0;  // number of the first file of an image sequence
  // A video's first frame is at this many frames of the rate (a part of a longer render).
  int64_t firstPts = 0;
  // Tags of a video's container (kept as the container can: MP4 and QuickTime as metadata
  // keys); none for an ordinary render.
  std::vector<std::pair<std::string, std::string>> tags;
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
  // A frame converted into the encoder's own picture ahead of its turn.
  class Picture {
   public:
    virtual ~Picture() = default;
  };
  // Converts a frame as WriteFrame would, on any thread and while frames are written, so that
  // a frame waits for its turn in the encoder's format (a 4:2:0 picture of a 4K float frame is
  // an eleventh of it) and the conversions of several frames run at once. Null when this
  // writer takes frames only as they are, or when the conversion fails (WriteFrame then says
  // why).
  virtual std::unique_ptr<Picture> Convert(const void*, size_t, std::string&) { return nullptr; }
  // Encodes a picture of this writer's Convert, as WriteFrame encodes its frame.
  virtual bool WritePicture(std::unique_ptr<Picture> picture, std::string& error);
  // Flushes the encoder and puts the output in place. False with a reason on failure, and
  // then nothing of an unfinished video stays behind.
  virtual bool Finish(std::string& error) = 0;
  virtual int64_t FramesWritten() const = 0;
};

// True when `path` names a video file (written whole at the end), not images (each written
// as its frame comes).
bool IsVideoOutput(const std::string& path);

// What the writer asks of ChooseOutputFormat for `path`: the options' codec, pixels, depth and
// source alpha, and the size of the pictures as the encoder is given them.
OutputRequest OutputRequestFor(const std::string& path, const WriterOptions& options);

// Opens a writer for `path`: a video file (.mp4, .mov, .mkv), a pattern such as
// "out_%04d.png" / "out_%04d.exr", or a single image file (then exactly one frame).
// Returns null with a one-line `error` for a bad path, bad options, an existing output
// without `overwrite`, an output that is no regular file, or a path that is the input. With
// `frameCount` every file of an image sequence is checked so at open, else when its frame is
// written. Temporary files that killed runs left for this output are removed.
std::unique_ptr<FrameWriter> OpenFrameWriter(const std::string& path, const WriterOptions& options,
                                             std::string& error);

}  // namespace velmo
