/*
 * Moves sound from a source file into an output that is being muxed, one track per planned stream.
 * Open decides for each track whether packets are copied or re-encoded, and adds the output
 * streams before the header is written. Pump then reads packets on demand: copied ones are shifted
 * in time and written, the others pass through decoder, filter graph and encoder, where each stage
 * drains fully into the next. WriteUpTo is called as the output advances, and Finish reads what is
 * left and flushes the stages in that same order. The tracks share one input, one packet and one
 * reading position.
 */
#include "audio_transfer.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmo {

namespace {

struct GraphFreer {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using Graph = std::unique_ptr<AVFilterGraph, GraphFreer>;

// Each atempo stage is kept within 0.5..2, where it blends the samples it drops or repeats.
std::string TempoChain(double tempo) {
  // The stages multiply to the wanted factor: 5 becomes 2, 2 and 1.25; 0.2 becomes 0.5, 0.5 and
  // 0.8. The trailing comma joins the chain to the filter that follows it, and a factor of 1 gives
  // an empty string, so no stage at all.
  std::string chain;
  char stage[48];
  if (std::fabs(tempo - 1.0) < 1e-9) return chain;
  while (tempo > 2.0) {
    chain += "atempo=2,";
    tempo /= 2.0;
  }
  while (tempo < 0.5) {
    chain += "atempo=0.5,";
    tempo /= 0.5;
  }
  std::snprintf(stage, sizeof stage, "atempo=%.17g,", tempo);
  return chain + stage;
}

bool Takes(const AVOutputFormat& format, AVCodecID codec) {
  // The query can also return a negative value when the muxer gives no information; that counts as
  // a no.
  return avformat_query_codec(&format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// The PCM that keeps a lossless source's samples.
AVCodecID PcmFor(const SourceAudio& a) {
  // PCM keeps its own codec. Otherwise the depth is rounded up to the next sample size: 20 bits go
  // to 24, 32 bits to 32.
  if (a.pcm) return a.codec;
  if (a.floating) return AV_CODEC_ID_PCM_F32LE;
  if (a.bits > 24) return AV_CODEC_ID_PCM_S32LE;
  return a.bits > 16 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S16LE;
}

const AVCodec* EncoderFor(const SourceAudio& a, const AVOutputFormat& format) {
  // Asked with sourceTiming false, so the answer names a codec and is not AV_CODEC_ID_NONE. The
  // result can still be null, which OpenEncoding checks.
  const AVCodecID codec = SoundEncodingFor(a, format, false);
  const AVCodec* encoder = avcodec_find_encoder(codec);
  return encoder ? encoder : avcodec_find_encoder(AV_CODEC_ID_AAC);
}

int SampleRateFor(const AVCodec& encoder, int sourceRate) {
  const int* rates = encoder.supported_samplerates;
  // A null list means the encoder states no restriction; otherwise the list ends with a zero. When
  // the rate changes here, the aformat filter in MakeGraph does the resampling.
  if (!rates) return sourceRate;
  for (const int* r = rates; *r; ++r)
    if (*r == sourceRate) return sourceRate;
  return 48000;
}

}  // namespace

bool CarriesAsItIs(const AVOutputFormat& format, AVCodecID codec) {
  if (!Takes(format, codec)) return false;
  const std::string name = format.name;
  if (name != "mp4" && name != "mov") return true;
  // What MP4 and QuickTime players read; FFmpeg writes more (FLAC only as an experiment,
  // Vorbis and Opus as streams few players know, or not at all in .mov).
  static constexpr AVCodecID kPlayed[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
                                          AV_CODEC_ID_ALAC};
  for (const AVCodecID played : kPlayed)
    if (codec == played) return true;
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
  // PCM is many codec ids, one per sample layout, so it is recognised by the start of its name.
  return name == "mov" && d && std::string(d->name).rfind("pcm_", 0) == 0;
}

// The order of the tests matters: copying wins over encoding, and PCM over AAC. A retimed 24-bit
// FLAC becomes 24-bit PCM in .mov but AAC in .mp4.
AVCodecID SoundEncodingFor(const SourceAudio& a, const AVOutputFormat& format, bool sourceTiming) {
  if (sourceTiming && CarriesAsItIs(format, a.codec)) return AV_CODEC_ID_NONE;
  // Lossless sound stays lossless where the container keeps PCM (.mov, .mkv).
  if (a.lossless && std::string(format.name) != "mp4" && Takes(format, PcmFor(a)) && avcodec_find_encoder(PcmFor(a)))
    return PcmFor(a);
  return AV_CODEC_ID_AAC;
}

std::string SoundEncodedNote(const AudioPlan& plan, const std::string& path) {
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!plan.copy || !format) return "";
  std::vector<std::string> changes;
  std::string kept;
  for (const SourceAudio& a : plan.streams) {
    // The same test as in Open, so the note matches what is done to the tracks.
    const AVCodecID to = SoundEncodingFor(a, *format, true);
    if (to == AV_CODEC_ID_NONE) continue;
    const std::string change = std::string(avcodec_get_name(a.codec)) + " as " + avcodec_get_name(to);
    if (std::find(changes.begin(), changes.end(), change) == changes.end()) changes.push_back(change);
  }
  if (changes.empty()) return "";
  std::string list;
  // The first change has "encoded" put after its codec name and later ones are appended as they
  // are: "flac encoded as aac, opus as aac". Equal changes were merged above, so two FLAC streams
  // are named once.
  for (const std::string& c : changes) list += list.empty() ? c.substr(0, c.find(' ')) + " encoded" + c.substr(c.find(' ')) : ", " + c;
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? path : path.substr(dot);
  return "sound: " + list + " (" + ext +
         (changes.size() == 1 ? " does not carry " + changes[0].substr(0, changes[0].find(' ')) + " as it is)"
                              : " does not carry these as they are)");
}

// State of one carried stream. A copied track leaves the codecs, graph and filter contexts unset;
// for an encoded one the graph stays null until MakeGraph runs, which other methods use as the
// sign that no frame has been decoded yet. The graph owns source and sink, so they must not be
// freed separately.
struct AudioTransfer::Track {
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  bool copy = false;
  int64_t startPts = 0;     // the video's start in the input's time base (copied packets)
  av::Codec decoder, encoder;
  Graph graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  av::Frame decoded = av::MakeFrame();
  av::Frame filtered = av::MakeFrame();
  av::Packet packet = av::MakePacket();
  // Samples sent to the encoder so far, which is also the timestamp of the next frame.
  int64_t samplesOut = 0;
  bool ended = false;
};

// Defined here, where Track is complete, because the vector of unique_ptr has to delete tracks.
AudioTransfer::~AudioTransfer() = default;

std::unique_ptr<AudioTransfer> AudioTransfer::Open(const AudioPlan& plan, AVFormatContext& output,
                                                   std::string& error) {
  std::unique_ptr<AudioTransfer> t(new AudioTransfer());
  t->plan_ = plan;
  t->output_ = &output;
  t->packet_ = av::MakePacket();
  AVFormatContext* raw = nullptr;
  // avformat_open_input frees the context itself on failure, so input_ takes ownership only after
  // success.
  if (avformat_open_input(&raw, plan.sourcePath.c_str(), nullptr, nullptr) >= 0) t->input_.reset(raw);
  if (!t->input_ || avformat_find_stream_info(raw, nullptr) < 0) {
    error = "cannot read the sound of " + plan.sourcePath;
    return nullptr;
  }
  // Everything is discarded first and the planned streams are turned back on below, so the demuxer
  // need not deliver video packets.
  for (unsigned i = 0; i < raw->nb_streams; ++i) raw->streams[i]->discard = AVDISCARD_ALL;
  for (const SourceAudio& a : plan.streams) {
    if (a.index < 0 || unsigned(a.index) >= raw->nb_streams) {
      error = "the sound of " + plan.sourcePath + " changed while it was read";
      return nullptr;
    }
    auto track = std::make_unique<Track>();
    track->in = raw->streams[a.index];
    track->in->discard = AVDISCARD_DEFAULT;
    // Decided per stream: a plan at the source's timing can copy one track and encode another.
    track->copy = plan.copy && SoundEncodingFor(a, *output.oformat, true) == AV_CODEC_ID_NONE;
    track->out = avformat_new_stream(&output, nullptr);
    if (!track->out) {
      error = "out of memory";
      return nullptr;
    }
    if (!(track->copy ? t->OpenCopy(*track, error) : t->OpenEncoding(*track, a, error))) return nullptr;
    t->tracks_.push_back(std::move(track));
  }
  return t;
}

bool AudioTransfer::OpenCopy(Track& track, std::string& error) {
  if (avcodec_parameters_copy(track.out->codecpar, track.in->codecpar) < 0) {
    error = "out of memory";
    return false;
  }
  // The tag belongs to the source's container; zero lets the output muxer choose its own.
  track.out->codecpar->codec_tag = 0;
  track.out->time_base = track.in->time_base;
  // A video start of 0.5 s in a 1/48000 time base gives 24000 ticks, which Copy subtracts from its
  // packets.
  track.startPts = std::llround(plan_.videoStart / av_q2d(track.in->time_base));
  return true;
}

bool AudioTransfer::OpenEncoding(Track& track, const SourceAudio& a, std::string& error) {
  const AVCodec* decoder = avcodec_find_decoder(track.in->codecpar->codec_id);
  const AVCodec* encoder = EncoderFor(a, *output_->oformat);
  track.decoder.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  track.encoder.reset(encoder ? avcodec_alloc_context3(encoder) : nullptr);
  // The decoder is opened before the encoder is set up, since the encoder takes its channel
  // layout, and where it lists no formats its sample format, from it.
  if (!track.decoder || !track.encoder ||
      avcodec_parameters_to_context(track.decoder.get(), track.in->codecpar) < 0 ||
      avcodec_open2(track.decoder.get(), decoder, nullptr) < 0) {
    error = "cannot decode the sound of " + plan_.sourcePath + " (stream " + std::to_string(a.index) +
            "); --no-audio renders without it";
    return false;
  }
  track.decoder->pkt_timebase = track.in->time_base;
  AVCodecContext& e = *track.encoder;
  e.sample_rate = SampleRateFor(*encoder, a.sampleRate);
  e.sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : track.decoder->sample_fmt;
  if (track.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&e.ch_layout, a.channels);
  else
    av_channel_layout_copy(&e.ch_layout, &track.decoder->ch_layout);
  e.time_base = AVRational{1, e.sample_rate};
  // Mono gets 96 kbit/s, stereo 192, and six channels 192 + 4 * 64 = 448.
  if (encoder->id == AV_CODEC_ID_AAC) e.bit_rate = 96000 * std::min(e.ch_layout.nb_channels, 2) +
                                                   64000 * std::max(e.ch_layout.nb_channels - 2, 0);
  // Must be set before the encoder is opened, so that its headers land in the extradata that is
  // copied to the stream's parameters below.
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int ret = avcodec_open2(&e, encoder, nullptr);
  if (ret < 0 || avcodec_parameters_from_context(track.out->codecpar, &e) < 0) {
    error = std::string("cannot open the ") + encoder->name + " encoder for the sound: " + av::ErrorText(ret) +
            "; --no-audio renders without it";
    return false;
  }
  track.out->time_base = e.time_base;
  return true;
}

// Built on the first decoded frame, whose format is then known: cut to the span, restart the
// clock, stretch, convert for the encoder, then pad or cut to the video's length.
bool AudioTransfer::MakeGraph(Track& track, const AVFrame& first, std::string& error) {
  track.graph.reset(avfilter_graph_alloc());
  const AVCodecContext& e = *track.encoder;
  char layout[128] = {}, outLayout[128] = {};
  AVChannelLayout in{};
  if (first.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in, first.ch_layout.nb_channels);
  else
    av_channel_layout_copy(&in, &first.ch_layout);
  av_channel_layout_describe(&in, layout, sizeof layout);
  av_channel_layout_uninit(&in);
  av_channel_layout_describe(&e.ch_layout, outLayout, sizeof outLayout);
  char args[512];
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", first.sample_rate,
                first.sample_rate, av_get_sample_fmt_name(AVSampleFormat(first.format)), layout);
  // The span is counted in source samples, the length in encoder samples. At 48000 Hz for both, a
  // start of 2 s, 3 s of source and 1.5 s of output give 96000, 240000 and 72000, with a tempo of
  // 2.
  const int64_t start = std::llround(plan_.sourceStart * first.sample_rate);
  const int64_t end = start + std::llround(plan_.sourceSeconds * first.sample_rate);
  const int64_t length = std::llround(plan_.outputSeconds * e.sample_rate);
  char chain[1024];
  // The first atrim relies on the timestamps Decoded sets. apad adds silence without end, so the
  // last atrim is what finishes the stream, at the exact sample.
  std::snprintf(chain, sizeof chain,
                "atrim=start_pts=%lld:end_pts=%lld,asetpts=PTS-STARTPTS,%saformat=sample_fmts=%s:sample_rates=%d:"
                "channel_layouts=%s,apad,atrim=end_sample=%lld",
                static_cast<long long>(start), static_cast<long long>(end),
                TempoChain(plan_.sourceSeconds / plan_.outputSeconds).c_str(), av_get_sample_fmt_name(e.sample_fmt),
                e.sample_rate, outLayout, static_cast<long long>(length));
  // Named from the chain's point of view: the open output is that of the buffer source, which
  // feeds the chain's start, and the open input is that of the sink.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  int ret = track.graph && outputs && inputs ? 0 : AVERROR(ENOMEM);
  if (ret >= 0)
    ret = avfilter_graph_create_filter(&track.source, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                       track.graph.get());
  if (ret >= 0)
    ret = avfilter_graph_create_filter(&track.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                       track.graph.get());
  if (ret >= 0) {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = track.source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = track.sink;
    ret = avfilter_graph_parse_ptr(track.graph.get(), chain, &inputs, &outputs, nullptr);
  }
  if (ret >= 0) ret = avfilter_graph_config(track.graph.get(), nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (ret < 0) {
    error = "cannot set up the sound's filters: " + av::ErrorText(ret);
    return false;
  }
  // An encoder with a fixed frame size, such as AAC, needs frames of exactly that many samples
  // except for the last, so the sink regroups them.
  if (e.frame_size > 0 && !(e.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
    av_buffersink_set_frame_size(track.sink, unsigned(e.frame_size));
  return true;
}

bool AudioTransfer::WriteUpTo(double outputSeconds, std::string& error) {
  const double tempo = plan_.outputSeconds > 0 ? plan_.sourceSeconds / plan_.outputSeconds : 1.0;
  // Output time is mapped back to source time, plus a margin of one second. With a source start of
  // 10 s and a tempo of 2, output second 1.5 reads up to 10 + 3 + 1 = 14.
  return Pump(plan_.sourceStart + outputSeconds * tempo + 1.0, error);
}

bool AudioTransfer::Finish(std::string& error) {
  // The huge limit makes a copying plan read to the end of the file; others stop a second after
  // their span.
  if (!Pump(plan_.copy ? 1e300 : plan_.sourceStart + plan_.sourceSeconds + 1.0, error)) return false;
  for (auto& track : tracks_) {
    if (track->copy || track->ended) continue;
    track->ended = true;
    // A null packet, and below a null frame for the filters and the encoder, marks the end of
    // input. Each stage must be drained before the next is told to end, or its last samples would
    // be lost.
    if (avcodec_send_packet(track->decoder.get(), nullptr) < 0 || !Decoded(*track, error)) return false;
    if (!track->graph) {
      // No sound came at all: silence of the video's length.
      track->decoded->format = track->decoder->sample_fmt == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_FLTP
                                                                                : track->decoder->sample_fmt;
      track->decoded->sample_rate = track->in->codecpar->sample_rate;
      av_channel_layout_copy(&track->decoded->ch_layout, &track->encoder->ch_layout);
      // MakeGraph reads the format, rate and layout of the frame, so those three are enough. The
      // end mark sent next lets apad fill the whole length.
      if (!MakeGraph(*track, *track->decoded, error)) return false;
    }
    if (av_buffersrc_add_frame(track->source, nullptr) < 0 || !Filtered(*track, error)) return false;
    if (avcodec_send_frame(track->encoder.get(), nullptr) < 0 || !Encoded(*track, error)) return false;
  }
  return true;
}

bool AudioTransfer::Pump(double sourceSeconds, std::string& error) {
  while (!inputEnded_ && readUpTo_ < sourceSeconds) {
    const int ret = av_read_frame(input_.get(), packet_.get());
    if (ret == AVERROR_EOF) {
      inputEnded_ = true;
      break;
    }
    if (ret < 0) {
      error = "cannot read the sound of " + plan_.sourcePath + ": " + av::ErrorText(ret);
      return false;
    }
    bool ok = true;
    for (auto& track : tracks_) {
      if (packet_->stream_index != track->in->index) continue;
      // Measured from the video's first frame, like the limit. A packet without a timestamp leaves
      // the position as it was, so reading goes on.
      if (packet_->pts != AV_NOPTS_VALUE)
        readUpTo_ = double(packet_->pts) * av_q2d(track->in->time_base) - plan_.videoStart;
      ok = track->copy ? Copy(*track, error) : Decode(*track, error);
    }
    // A written packet has already been handed to the muxer and is blank by now; a decoded one
    // still holds its data.
    av_packet_unref(packet_.get());
    if (!ok) return false;
  }
  return true;
}

bool AudioTransfer::Copy(Track& track, std::string& error) {
  AVPacket& p = *packet_;
  // Puts the video's first frame at zero, so sound that begins before it gets negative times.
  if (p.pts != AV_NOPTS_VALUE) p.pts -= track.startPts;
  if (p.dts != AV_NOPTS_VALUE) p.dts -= track.startPts;
  av_packet_rescale_ts(&p, track.in->time_base, track.out->time_base);
  p.stream_index = track.out->index;
  p.pos = -1;
  return Write(p, error);
}

bool AudioTransfer::Decode(Track& track, std::string& error) {
  // Once Finish has begun draining the decoder, it accepts no more packets.
  if (track.ended) return true;
  int ret = avcodec_send_packet(track.decoder.get(), packet_.get());
  // A decoder that is full takes the packet once what it has is taken out.
  if (ret == AVERROR(EAGAIN)) {
    if (!Decoded(track, error)) return false;
    ret = avcodec_send_packet(track.decoder.get(), packet_.get());
  }
  // A damaged packet is skipped: the rest of the sound still plays.
  if (ret < 0) return true;
  return Decoded(track, error);
}

bool AudioTransfer::Decoded(Track& track, std::string& error) {
  for (;;) {
    const int ret = avcodec_receive_frame(track.decoder.get(), track.decoded.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) return true;  // as a damaged packet
    AVFrame& f = *track.decoded;
    if (!track.graph && !MakeGraph(track, f, error)) return false;
    // The clock of the filters counts samples from the video's first frame.
    const int64_t ts = f.best_effort_timestamp;
    // Rescaled to samples and counted from the video's start: a frame at 1.5 s with the video
    // starting at 0.5 s gets 72000 - 24000 = 48000 at 48000 Hz.
    f.pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                 : av_rescale_q(ts, track.in->time_base, AVRational{1, f.sample_rate}) -
                                       std::llround(plan_.videoStart * f.sample_rate);
    f.time_base = AVRational{1, f.sample_rate};
    const int added = av_buffersrc_add_frame(track.source, &f);
    // The filter source empties the frame when it accepts it; after a failure the data is still
    // there and is released here.
    av_frame_unref(&f);
    if (added < 0) {
      error = "the sound's filters failed: " + av::ErrorText(added);
      return false;
    }
    if (!Filtered(track, error)) return false;
  }
}

bool AudioTransfer::Filtered(Track& track, std::string& error) {
  for (;;) {
    const int ret = av_buffersink_get_frame(track.sink, track.filtered.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      error = "the sound's filters failed: " + av::ErrorText(ret);
      return false;
    }
    AVFrame& f = *track.filtered;
    // Frames are numbered afresh in the encoder's time base of one tick per sample: frames of 1024
    // samples get 0, 1024, 2048.
    f.pts = track.samplesOut;
    track.samplesOut += f.nb_samples;
    const int sent = avcodec_send_frame(track.encoder.get(), &f);
    av_frame_unref(&f);
    if (sent < 0) {
      error = "the sound's encoder failed: " + av::ErrorText(sent);
      return false;
    }
    // Taking the packets out after each frame keeps the encoder ready to accept the next one.
    if (!Encoded(track, error)) return false;
  }
}

bool AudioTransfer::Encoded(Track& track, std::string& error) {
  for (;;) {
    const int ret = avcodec_receive_packet(track.encoder.get(), track.packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      error = "the sound's encoder failed: " + av::ErrorText(ret);
      return false;
    }
    // The muxer may change the stream's time base when it writes the header, so the encoder's
    // ticks are converted instead of assumed equal.
    av_packet_rescale_ts(track.packet.get(), track.encoder->time_base, track.out->time_base);
    track.packet->stream_index = track.out->index;
    if (!Write(*track.packet, error)) return false;
  }
}

bool AudioTransfer::Write(AVPacket& p, std::string& error) {
  // The muxer holds packets back until it can order them with those of other streams. It takes
  // over the packet's data and leaves the packet blank, so callers can reuse it.
  const int ret = av_interleaved_write_frame(output_, &p);
  if (ret < 0) {
    error = "cannot write the sound: " + av::ErrorText(ret);
    return false;
  }
  return true;
}

}  // namespace velmo
