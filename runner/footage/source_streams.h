// What a render carries over from its source file besides the pictures: the colour tags,
// sample aspect ratio and start timecode of the video stream, and the audio streams. Read
// from the container and stream headers (with a short probe where they leave them out).
#pragma once

#include <cstdint>  // before FFmpeg's headers, which need its constant macros in C++

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <string>
#include <vector>

namespace velmo {

struct ColourTags {
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

struct SourceAudio {
  int index = -1;  // the stream's index in the file
  AVCodecID codec = AV_CODEC_ID_NONE;
  bool pcm = false;
  bool lossless = false;  // coded without loss (PCM, FLAC, ALAC, ...)
  int bits = 0;           // bits of each sample as coded, 0 when not known
  bool floating = false;  // samples are floating-point
  int sampleRate = 0;
  int channels = 0;
};

struct SourceStreams {
  ColourTags colour;
  AVRational sampleAspect{0, 1};  // 0/1 when not declared
  std::string timecode;           // "hh:mm:ss:ff" (';' before ff for drop frame), empty when none
  double videoStart = 0;          // seconds of the video stream's first frame on the file's clock
  std::vector<SourceAudio> audio; // in file order
};

// The streams of the video file `path`; an image or image sequence (or a file that cannot be
// probed) gives an empty description, which carries nothing.
SourceStreams ProbeSourceStreams(const std::string& path);

}  // namespace velmo
