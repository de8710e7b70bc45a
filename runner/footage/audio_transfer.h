// The source's sound carried into a video output: copied packet for packet when the output's
// timing is the source's and its container carries the codec as it is, else decoded, cut to
// the span the output shows (to the sample), time-stretched with its pitch kept (libavfilter's
// atempo, chained where one stage cannot reach the factor), padded or cut to the video's
// length exactly, and encoded: AAC, or PCM for a lossless source in a container that keeps PCM.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>
#include <vector>

#include "av_handles.h"
#include "source_streams.h"

namespace velmo {

struct AudioPlan {
  std::string sourcePath;
  std::vector<SourceAudio> streams;  // the streams to carry, in output order
  double videoStart = 0;             // the source's first video frame, on the file's clock
  // Packets copied unchanged: the output shows the whole source at its own timing.
  bool copy = false;
  // Otherwise: the source seconds the output shows (after videoStart) and how long the
  // output's video lasts, which the audio is stretched, cut or padded to.
  double sourceStart = 0;
  double sourceSeconds = 0;
  double outputSeconds = 0;
};

// Whether the container of `format` carries a stream of `codec` as it is, as its players read
// it: .mp4 AAC, MP3, AC-3, E-AC-3 and ALAC, .mov those and PCM, .mkv whatever FFmpeg writes.
bool CarriesAsItIs(const AVOutputFormat& format, AVCodecID codec);

// What source stream `a` becomes in the container of `format`: AV_CODEC_ID_NONE when it is
// copied (only at the source's own timing, and where the container carries it as it is), else
// the codec it is encoded in: PCM for a lossless source where the container keeps PCM (.mov,
// .mkv), else AAC.
AVCodecID SoundEncodingFor(const SourceAudio& a, const AVOutputFormat& format, bool sourceTiming);

// The line that says which streams of a plan at the source's timing are encoded rather than
// copied into the video `path` (such as "sound: flac encoded as aac (.mp4 does not carry flac
// as it is)"); empty when every stream is copied, or the plan retimes its sound anyway.
std::string SoundEncodedNote(const AudioPlan& plan, const std::string& path);

class AudioTransfer {
 public:
  // Adds one output stream per planned stream to `output` (before its header is written);
  // null with a one-line reason when a stream cannot be carried.
  static std::unique_ptr<AudioTransfer> Open(const AudioPlan& plan, AVFormatContext& output, std::string& error);
  ~AudioTransfer();

  // After the header: writes the sound up to `outputSeconds` of the output (a little more
  // where packets end later) through the muxer's interleaving.
  bool WriteUpTo(double outputSeconds, std::string& error);
  // Writes the rest and flushes the encoders.
  bool Finish(std::string& error);

  struct Track;

 private:
  AudioTransfer() = default;
  bool OpenCopy(Track& track, std::string& error);
  bool OpenEncoding(Track& track, const SourceAudio& a, std::string& error);
  bool MakeGraph(Track& track, const AVFrame& first, std::string& error);
  // Reads source packets up to `sourceSeconds` after the video's start, each through its track.
  bool Pump(double sourceSeconds, std::string& error);
  bool Copy(Track& track, std::string& error);
  bool Decode(Track& track, std::string& error);
  // Moves what each stage has ready into the next: decoder, filters, encoder, file.
  bool Decoded(Track& track, std::string& error);
  bool Filtered(Track& track, std::string& error);
  bool Encoded(Track& track, std::string& error);
  bool Write(AVPacket& packet, std::string& error);

  AudioPlan plan_;
  AVFormatContext* output_ = nullptr;
  av::Input input_;
  av::Packet packet_;
  std::vector<std::unique_ptr<Track>> tracks_;
  bool inputEnded_ = false;
  double readUpTo_ = -1e300;  // source seconds of the latest packet read
};

}  // namespace velmo
