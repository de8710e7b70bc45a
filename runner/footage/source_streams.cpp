/*
 * Opens a source with libavformat and notes what its headers and stream probing tell about colour,
 * pixel aspect, timecode, start time and sound. The video stream FFmpeg rates best supplies the
 * picture's values, then one pass over the streams collects the audio. No error is reported: a
 * source that cannot be probed gives the defaults.
 */
#include "source_streams.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "av_handles.h"
#include "image_sequence.h"

namespace velmo {

namespace {

// A QuickTime timecode track lends its timecode to the video stream; Matroska keeps it as a
// stream tag, other writers as a tag of the file.
std::string TimecodeOf(const AVFormatContext& input, const AVStream& video) {
  // The first tag found wins: the video stream's, then the file's, then that of the
  // lowest-numbered stream having one.
  if (const AVDictionaryEntry* t = av_dict_get(video.metadata, "timecode", nullptr, 0)) return t->value;
  if (const AVDictionaryEntry* t = av_dict_get(input.metadata, "timecode", nullptr, 0)) return t->value;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    if (const AVDictionaryEntry* t = av_dict_get(input.streams[i]->metadata, "timecode", nullptr, 0)) return t->value;
  }
  return "";
}

}  // namespace

SourceStreams ProbeSourceStreams(const std::string& path) {
  SourceStreams s;
  if (IsSequencePattern(path)) return s;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return s;
  // Wrapped only after success, since avformat_open_input frees the context itself when it fails.
  av::Input input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return s;
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A still image opened as a file has nothing to carry.
  if (video < 0 || (raw->iformat->flags & AVFMT_NOTIMESTAMPS)) return s;
  const AVStream& v = *raw->streams[video];
  const AVCodecParameters& p = *v.codecpar;
  s.colour = {p.color_primaries, p.color_trc, p.color_space, p.color_range};
  s.sampleAspect = v.sample_aspect_ratio.num ? v.sample_aspect_ratio : p.sample_aspect_ratio;
  // 0/1 is FFmpeg's form for an unknown aspect.
  if (s.sampleAspect.num <= 0 || s.sampleAspect.den <= 0) s.sampleAspect = {0, 1};
  s.timecode = TimecodeOf(*raw, v);
  // Ticks to seconds: a start of 1024 at time base 1/12800 gives 0.08.
  if (v.start_time != AV_NOPTS_VALUE) s.videoStart = double(v.start_time) * av_q2d(v.time_base);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVCodecParameters& a = *raw->streams[i]->codecpar;
    if (a.codec_type != AVMEDIA_TYPE_AUDIO || a.sample_rate <= 0 || a.ch_layout.nb_channels <= 0) continue;
    const AVCodecDescriptor* d = avcodec_descriptor_get(a.codec_id);
    SourceAudio audio;
    // Counts all streams of the file, so it can differ from the position in s.audio.
    audio.index = int(i);
    audio.codec = a.codec_id;
    audio.pcm = d && std::string(d->name).rfind("pcm_", 0) == 0;
    // Codecs with both modes, such as DTS, carry both flags and count as lossy here.
    audio.lossless = d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
    // Stays 0 for codecs without a fixed sample size, such as AAC, when the stream declares no
    // depth.
    audio.bits = a.bits_per_raw_sample > 0 ? a.bits_per_raw_sample : av_get_bits_per_sample(a.codec_id);
    const AVSampleFormat format = AVSampleFormat(a.format);
    audio.floating = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_DBL ||
                        format == AV_SAMPLE_FMT_DBLP;
    audio.sampleRate = a.sample_rate;
    audio.channels = a.ch_layout.nb_channels;
    s.audio.push_back(audio);
  }
  return s;
}

}  // namespace velmo
