// `velmo render` outputs as an editor receives them, checked through the FFmpeg libraries on
// files the tests make with the ffmpeg command: the sound kept (copied, cut to the sample,
// stretched with its pitch), 10-bit pictures and alpha surviving, the source's colour tags,
// aspect ratio, timecode and exact rate carried, and the combinations that are refused.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "footage/footage_fixture.h"
#include "support/velmo_command.h"
#include "footage/open_footage.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Runs `velmo ARGS` (after `prefix`, a command that runs it) with the effect's log in
// `dir`/log; standard error is kept.
RunResult RunVelmo(const std::string& args, const ScratchDir& dir, const std::string& prefix = "") {
  fs::create_directories(dir / "log");
  const std::string cmd = "TMPDIR=" + Quoted(dir / "log") + " " + prefix + Quoted(VELMO_EXECUTABLE) + " " + args +
                          " >/dev/null 2>" + Quoted(dir / "stderr") + " </dev/null";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / "stderr"), {}};
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// What ffprobe would say of a stream, and for sound what decoding it gives.
struct StreamInfo {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;
  AVCodecParameters params{};
  AVRational sampleAspect{0, 1};
  AVRational rate{0, 1};
  std::string timecode;
  int64_t frames = 0;               // video frames, or audio samples decoded
  std::string packetBytes;          // every packet's data, in order
  std::vector<int16_t> firstSamples;  // sound: the first decoded samples of channel 0, as 16-bit
  int64_t signChanges = 0;          // sound: zero crossings of channel 0
  int16_t lastSample = 0;
};

std::vector<StreamInfo> Probe(const std::string& path) {
  std::vector<StreamInfo> out;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return out;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(raw, [](AVFormatContext* c) {
    avformat_close_input(&c);
  });
  if (avformat_find_stream_info(raw, nullptr) < 0) return out;
  std::vector<AVCodecContext*> decoders(raw->nb_streams, nullptr);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    StreamInfo s;
    s.type = st->codecpar->codec_type;
    s.codec = avcodec_get_name(st->codecpar->codec_id);
    s.params = *st->codecpar;
    s.sampleAspect = st->sample_aspect_ratio;
    s.rate = st->avg_frame_rate;
    if (const AVDictionaryEntry* t = av_dict_get(st->metadata, "timecode", nullptr, 0)) s.timecode = t->value;
    out.push_back(s);
    if (s.type == AVMEDIA_TYPE_AUDIO) {
      const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
      decoders[i] = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(decoders[i], st->codecpar);
      decoders[i]->pkt_timebase = st->time_base;
      avcodec_open2(decoders[i], codec, nullptr);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto drain = [&](unsigned i) {
    while (avcodec_receive_frame(decoders[i], frame) >= 0) {
      StreamInfo& s = out[i];
      const int interleaved = av_sample_fmt_is_planar(AVSampleFormat(frame->format)) ? 1 : frame->ch_layout.nb_channels;
      for (int n = 0; n < frame->nb_samples; ++n) {
        int16_t v = 0;
        if (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P)
          v = reinterpret_cast<const int16_t*>(frame->data[0])[n * interleaved];
        else if (frame->format == AV_SAMPLE_FMT_S32 || frame->format == AV_SAMPLE_FMT_S32P)
          v = int16_t(reinterpret_cast<const int32_t*>(frame->data[0])[n * interleaved] >> 16);
        else if (frame->format == AV_SAMPLE_FMT_FLTP)
          v = int16_t(std::lround(std::clamp(reinterpret_cast<const float*>(frame->data[0])[n], -1.0f, 1.0f) * 32767));
        if (s.firstSamples.size() < 8) s.firstSamples.push_back(v);
        if ((v < 0) != (s.lastSample < 0)) ++s.signChanges;
        s.lastSample = v;
      }
      s.frames += frame->nb_samples;
    }
  };
  while (av_read_frame(raw, packet) >= 0) {
    const unsigned i = unsigned(packet->stream_index);
    if (i < out.size()) {
      out[i].packetBytes.append(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
      if (out[i].type == AVMEDIA_TYPE_VIDEO) ++out[i].frames;
      if (decoders[i] && avcodec_send_packet(decoders[i], packet) >= 0) drain(i);
    }
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i], nullptr);
    drain(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return out;
}

const StreamInfo* FirstOf(const std::vector<StreamInfo>& streams, AVMediaType type) {
  for (const StreamInfo& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

int Count(const std::vector<StreamInfo>& streams, AVMediaType type) {
  int n = 0;
  for (const StreamInfo& s : streams) n += s.type == type;
  return n;
}

// The sources, made once: 64x36 at 24 fps unless said.
//   sine.mp4   2 s, AAC 48 kHz mono, a 440 Hz tone
//   count.mov  2 s, PCM 16-bit 48 kHz, each sample its own number (mod 20000, less 10000),
//              and a second PCM stream
//   tagged.mov 1 s at 24000/1001, full-range BT.601, SAR 4:3, timecode 01:02:03:04, no sound
//   deep.mkv   FFV1 10-bit 4:4:4 gradient
//   alpha.mov  the same gradient in ProRes 4444, with an alpha ramp
class RenderOutputE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sources_ = new ScratchDir();
    const std::string video = "-f lavfi -i testsrc2=size=64x36:rate=24 ";
    made_ = Ffmpeg(video + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p "
                           "-c:a aac -shortest " + Quoted(Source("sine.mp4"))) &&
            Ffmpeg(video + "-f lavfi -i \"aevalsrc='(mod(n,20000)-10000)/32768':s=48000\" "
                           "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -map 0 -map 1 -map 2 "
                           "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le " + Quoted(Source("count.mov"))) &&
            Ffmpeg("-f lavfi -i testsrc2=size=64x36:rate=24000/1001 -t 1 -c:v libx264 -pix_fmt yuv420p "
                   "-color_primaries bt470bg -color_trc smpte170m -colorspace smpte170m -color_range pc "
                   "-vf setsar=4/3 -timecode 01:02:03:04 " + Quoted(Source("tagged.mov"))) &&
            Ffmpeg("-f lavfi -i \"nullsrc=s=64x36:r=24,format=yuv444p10le,geq=lum='64+X*12+Y':cb='300+X*6':"
                   "cr='700-Y*8'\" -t 0.5 -c:v ffv1 " + Quoted(Source("deep.mkv"))) &&
            Ffmpeg("-f lavfi -i \"nullsrc=s=64x36:r=24,format=yuva444p10le,geq=lum='64+X*12+Y':cb='300+X*6':"
                   "cr='700-Y*8':a='X*16'\" -t 0.5 -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le " +
                   Quoted(Source("alpha.mov")));
  }
  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "ffmpeg could not make the test sources"; }

  static std::string Source(const std::string& name) { return *sources_ / name; }

  // Renders `source` into `output` (in the test's folder) with frame blends and `options`.
  RunResult Render(const std::string& source, const std::string& output, const std::string& options) {
    return RunVelmo("render " + Quoted(Source(source)) + " -o " + Quoted(dir_ / output) +
                        " --inbetweens blend --threads 2 " + options, dir_);
  }

  ScratchDir dir_;
  static inline ScratchDir* sources_ = nullptr;
  static inline bool made_ = false;
};

// The output's sound lasts as long as its video to within one AAC frame, and a tone keeps its
// pitch: as many zero crossings per second as in the source.
TEST_F(RenderOutputE2e, StretchedSoundLastsAsLongAsTheVideoAndKeepsItsPitch) {
  for (const char* speed : {"0.5", "2", "0.3"}) {
    SCOPED_TRACE(std::string("--speed ") + speed);
    const RunResult r = Render("sine.mp4", "out.mp4", std::string("--quiet -y --removal off --speed ") + speed);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto streams = Probe(dir_ / "out.mp4");
    const StreamInfo* video = FirstOf(streams, AVMEDIA_TYPE_VIDEO);
    const StreamInfo* audio = FirstOf(streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(audio->codec, "aac");
    const double videoSeconds = double(video->frames) * av_q2d(av_inv_q(video->rate));
    EXPECT_EQ(video->frames, std::lround(48 / std::atof(speed)));
    EXPECT_NEAR(double(audio->frames) / 48000.0, videoSeconds, 1024.0 / 48000.0);
    const double crossingsPerSecond = double(audio->signChanges) / (double(audio->frames) / 48000.0);
    EXPECT_NEAR(crossingsPerSecond, 880.0, 20.0);
  }
}

TEST_F(RenderOutputE2e, SoundAtTheSourcesTimingIsCopiedBitForBit) {
  for (const char* output : {"copy.mp4", "copy.mov", "copy.mkv"}) {
    SCOPED_TRACE(output);
    const RunResult r = Render("sine.mp4", output, "--quiet --removal off");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto source = Probe(Source("sine.mp4"));
    const StreamInfo* in = FirstOf(source, AVMEDIA_TYPE_AUDIO);
    const auto out = Probe(dir_ / output);
    const StreamInfo* copied = FirstOf(out, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(in && copied);
    EXPECT_EQ(copied->codec, "aac");
    EXPECT_TRUE(copied->packetBytes == in->packetBytes) << "the packets differ";
  }
}

// --frames 5:20 at 24 fps shows source seconds 5/24 to 20/24: samples 10000 to 40000, which a
// PCM output keeps exactly (the source's samples carry their own number).
TEST_F(RenderOutputE2e, AFrameSpanCutsItsSoundToTheSample) {
  const RunResult r = Render("count.mov", "span.mov", "--quiet --removal off --frames 5:20");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto streams = Probe(dir_ / "span.mov");
  const StreamInfo* audio = FirstOf(streams, AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->codec, "pcm_s16le");
  EXPECT_EQ(audio->frames, 30000);
  EXPECT_EQ(audio->firstSamples, (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Count(streams, AVMEDIA_TYPE_AUDIO), 1);
}

// Which sound streams an output keeps, and what the first line says when some are left out.
TEST_F(RenderOutputE2e, TheSoundKeptAndWhatIsSaidOfIt) {
  struct Case {
    const char* source;
    const char* output;
    const char* options;
    int streams;
    const char* codec;
    const char* firstLine;  // "": nothing about sound anywhere
  } cases[] = {
      {"count.mov", "all.mkv", "--audio all", 2, "pcm_s16le", ""},
      {"count.mov", "first.mp4", "", 1, "aac", "velmo: sound: pcm_s16le encoded as aac (.mp4 does not carry pcm_s16le as it is)"},
      {"count.mov", "none.mov", "--no-audio", 0, "", ""},
      {"count.mov", "remap.mov", "--remap 0:0,1:0.5", 0, "", "velmo: sound: dropped, a time remap has no single tempo"},
      {"count.mov", "img_%02d.png", "--frames 0:2", 0, "", "velmo: sound: not written, image files hold none"},
      {"tagged.mov", "silent.mov", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.options);
    const RunResult r = Render(c.source, c.output, std::string("--quiet --removal off ") + c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (*c.firstLine) {
      EXPECT_EQ(FirstLine(r.err).rfind(c.firstLine, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err.find("sound"), std::string::npos) << r.err;
    }
    if (std::string(c.output).find('%') != std::string::npos) continue;
    const auto streams = Probe(dir_ / c.output);
    EXPECT_EQ(Count(streams, AVMEDIA_TYPE_AUDIO), c.streams);
    for (const StreamInfo& s : streams) {
      if (s.type == AVMEDIA_TYPE_AUDIO) {
        EXPECT_EQ(s.codec, c.codec);
      }
    }
  }
}

// Sound at the source's timing that the container does not carry as it is (or that few of its
// players read) is encoded, and the first line says so, quiet or not: AAC, or PCM for lossless
// sound where the container keeps PCM. The tone survives, as long as the video.
TEST_F(RenderOutputE2e, SoundTheContainerCannotCarryIsEncodedAndSaidSo) {
  const std::string video = "-f lavfi -i testsrc2=size=64x36:rate=24 -f lavfi -i sine=frequency=440:sample_rate=48000 ";
  const std::string sounds[] = {"flac", "opus", "vorbis"};
  for (const std::string& codec : sounds) {
    const std::string encoder = codec == "flac" ? "flac" : "lib" + codec;
    ASSERT_TRUE(Ffmpeg(video + "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a " + encoder + " " +
                       Quoted(dir_ / (codec + ".mkv"))));
  }
  ASSERT_TRUE(Ffmpeg(video + "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a flac -sample_fmt s32 " +
                     Quoted(dir_ / "flac24.mkv")));
  ASSERT_TRUE(Ffmpeg("-i " + Quoted(dir_ / "flac.mkv") + " -i " + Quoted(dir_ / "vorbis.mkv") +
                     " -map 0:v -map 0:a -map 1:a -c copy " + Quoted(dir_ / "two.mkv")));
  struct Case {
    const char* source;
    const char* output;
    const char* options;
    std::vector<std::string> codecs;  // of the output's sound streams
    const char* firstLine;  // "": nothing about sound
  } cases[] = {
      {"flac.mkv", "f.mp4", "", {"aac"}, "velmo: sound: flac encoded as aac (.mp4 does not carry flac as it is)"},
      {"flac.mkv", "f.mov", "--quiet", {"pcm_s16le"}, "velmo: sound: flac encoded as pcm_s16le (.mov does not carry flac as it is)"},
      {"flac24.mkv", "f24.mov", "", {"pcm_s24le"}, "velmo: sound: flac encoded as pcm_s24le"},
      {"opus.mkv", "o.mp4", "", {"aac"}, "velmo: sound: opus encoded as aac (.mp4 does not carry opus as it is)"},
      {"opus.mkv", "o.mov", "", {"aac"}, "velmo: sound: opus encoded as aac"},
      {"vorbis.mkv", "v.mp4", "--quiet", {"aac"}, "velmo: sound: vorbis encoded as aac (.mp4 does not carry vorbis as it is)"},
      {"two.mkv", "two.mp4", "--audio all", {"aac", "aac"},
       "velmo: sound: flac encoded as aac, vorbis as aac (.mp4 does not carry these as they are)"},
      // Matroska carries all of them as they are; a retimed render encodes anyway and says nothing.
      {"opus.mkv", "o.mkv", "", {"opus"}, ""},
      {"flac.mkv", "slow.mp4", "--speed 0.5", {"aac"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.output + " " + c.options);
    const RunResult r = RunVelmo("render " + Quoted(dir_ / c.source) + " -o " + Quoted(dir_ / c.output) +
                                     " --inbetweens blend --threads 2 --removal off " + c.options, dir_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (*c.firstLine) {
      EXPECT_EQ(FirstLine(r.err).rfind(c.firstLine, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err.find("sound"), std::string::npos) << r.err;
    }
    const auto streams = Probe(dir_ / c.output);
    const StreamInfo* v = FirstOf(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    std::vector<std::string> codecs;
    for (const StreamInfo& s : streams) {
      if (s.type != AVMEDIA_TYPE_AUDIO) continue;
      codecs.push_back(s.codec);
      const double seconds = double(s.frames) / double(s.params.sample_rate);
      EXPECT_NEAR(seconds, double(v->frames) / 24.0, 0.05) << s.codec;
      EXPECT_NEAR(double(s.signChanges) / seconds, 880.0, 30.0) << s.codec;
    }
    EXPECT_EQ(codecs, c.codecs);
  }
}

TEST_F(RenderOutputE2e, ColourAspectTimecodeAndRateAreCarried) {
  struct Case {
    const char* output;
    const char* options;
    const char* codec;
    AVPixelFormat pixels;
    bool rgb;
    const char* timecode;
    AVRational rate;
  } cases[] = {
      {"t.mov", "--frames 5:20", "prores", AV_PIX_FMT_YUV422P10LE, false, "01:02:03:09", {24000, 1001}},
      {"t.mp4", "--codec h265 --depth 16", "hevc", AV_PIX_FMT_YUV420P10LE, false, "01:02:03:04", {24000, 1001}},
      {"t.mkv", "--depth 16 --frames 2:10", "ffv1", AV_PIX_FMT_GBRP16LE, true, "01:02:03:06", {24000, 1001}},
      {"fps.mp4", "--fps 23.976", "h264", AV_PIX_FMT_YUVJ420P, false, "01:02:03:04", {24000, 1001}},
      {"fps30.mov", "--fps 29.97", "prores", AV_PIX_FMT_YUV422P10LE, false, "01:02:03:04", {30000, 1001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.options);
    const RunResult r = Render("tagged.mov", c.output, std::string("--quiet --removal off ") + c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto streams = Probe(dir_ / c.output);
    const StreamInfo* v = FirstOf(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(v->params.format, c.pixels) << av_get_pix_fmt_name(AVPixelFormat(v->params.format));
    EXPECT_EQ(v->params.color_primaries, AVCOL_PRI_BT470BG);
    EXPECT_EQ(v->params.color_trc, AVCOL_TRC_SMPTE170M);
    if (!c.rgb) {
      EXPECT_EQ(v->params.color_space, AVCOL_SPC_SMPTE170M);
      // ProRes is studio range by definition; the others keep the source's full range.
      EXPECT_EQ(v->params.color_range, c.codec == std::string("prores") ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG);
    }
    EXPECT_EQ(av_cmp_q(v->sampleAspect, AVRational{4, 3}), 0) << v->sampleAspect.num << "/" << v->sampleAspect.den;
    EXPECT_EQ(av_cmp_q(v->rate, c.rate), 0) << v->rate.num << "/" << v->rate.den;
    std::string timecode = v->timecode;
    for (const StreamInfo& s : streams)
      if (timecode.empty()) timecode = s.timecode;
    EXPECT_EQ(timecode, c.timecode);
  }
}

// The display matrix of a file's video stream, or nine zeros.
std::vector<int32_t> DisplayMatrix(const std::string& path) {
  std::vector<int32_t> matrix(9, 0);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return matrix;
  if (avformat_find_stream_info(raw, nullptr) >= 0) {
    const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    size_t size = 0;
    const uint8_t* data =
        video >= 0 ? av_stream_get_side_data(raw->streams[video], AV_PKT_DATA_DISPLAYMATRIX, &size) : nullptr;
    if (data && size >= 9 * sizeof(int32_t)) std::memcpy(matrix.data(), data, 9 * sizeof(int32_t));
  }
  avformat_close_input(&raw);
  return matrix;
}

// A phone clip is read upright; a .mp4 or .mov stores the render as the source stored its
// pictures, with the source's display matrix, so that it shows exactly as the upright
// Matroska render (which cannot carry the matrix) does.
TEST_F(RenderOutputE2e, RotationIsCarriedAsTheSourceStoresIt) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x36:rate=24 -t 0.25 -c:v libx264 " + Quoted(dir_ / "plain.mp4")));
  for (const char* turn : {"90", "180", "270"}) {
    SCOPED_TRACE(std::string("rotate=") + turn);
    const std::string phone = dir_ / "phone.mp4";
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(dir_ / "plain.mp4") + " -c copy -metadata:s:v rotate=" + turn + " " + Quoted(phone)));
    for (const char* output : {"upright.mkv", "turned.mp4", "turned.mov"}) {
      const RunResult r = RunVelmo("render " + Quoted(phone) + " -o " + Quoted(dir_ / output) +
                                       " --quiet -y --inbetweens blend --removal off --lossless", dir_);
      ASSERT_EQ(r.exitCode, 0) << output << ": " << r.err;
    }
    for (const char* output : {"turned.mp4", "turned.mov"}) {
      SCOPED_TRACE(output);
      const auto streams = Probe(dir_ / output);
      const StreamInfo* stored = FirstOf(streams, AVMEDIA_TYPE_VIDEO);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->params.width, 64);
      EXPECT_EQ(stored->params.height, 36);
      EXPECT_EQ(DisplayMatrix(dir_ / output), DisplayMatrix(phone));
      std::string error;
      std::unique_ptr<Footage> upright = OpenFootage(dir_ / "upright.mkv", {}, error), turned = OpenFootage(dir_ / output, {}, error);
      ASSERT_TRUE(upright && turned) << error;
      ASSERT_EQ(turned->FrameCount(), upright->FrameCount());
      for (int32_t n = 0; n < upright->FrameCount(); ++n) {
        auto a = Unpacked(upright->Frame(n, error)), b = Unpacked(turned->Frame(n, error));
        ASSERT_TRUE(a && b) << error;
        EXPECT_EQ(b->width, a->width);
        EXPECT_TRUE(a->rgba16 == b->rgba16) << "frame " << n;
      }
    }
  }
}

// The first picture as the source decodes, against the output's: the largest per-channel
// residual in 16-bit units (ResidualAfterLinearFit).
double WorstResidual(const std::string& a, const std::string& b, int channels) {
  std::string error;
  std::unique_ptr<Footage> fa = OpenFootage(a, {}, error), fb = OpenFootage(b, {}, error);
  EXPECT_TRUE(fa && fb) << error;
  if (!fa || !fb) return 1e9;
  auto pa = Unpacked(fa->Frame(0, error)), pb = Unpacked(fb->Frame(0, error));
  EXPECT_TRUE(pa && pb) << error;
  if (!pa || !pb) return 1e9;
  double worst = 0;
  for (int c = 0; c < channels; ++c) {
    std::vector<double> want, got;
    for (size_t i = size_t(c); i < pa->rgba16.size(); i += 4) {
      want.push_back(pa->rgba16[i]);
      got.push_back(pb->rgba16[i]);
    }
    worst = std::max(worst, ResidualAfterLinearFit(want, got));
  }
  return worst;
}

// A 10-bit source rendered at 16 bits keeps the precision of 10 bits (a residual of about 20
// to 40 in 16-bit units, where 8 bits leave 64 or more) in ProRes 4444 and FFV1; alpha
// survives into every output that holds it, and one that cannot says so first.
TEST_F(RenderOutputE2e, TenBitPicturesAndAlphaSurvive) {
  struct Case {
    const char* source;
    const char* output;
    const char* options;
    int channels;
    double residual;
  } cases[] = {
      {"deep.mkv", "deep.mov", "--codec prores4444", 3, 48},
      {"deep.mkv", "deep.mkv", "", 3, 4},
      {"alpha.mov", "alpha.mov", "", 4, 48},
      {"alpha.mov", "alpha.mkv", "", 4, 4},
      {"alpha.mov", "alpha_%02d.png", "", 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r = Render(c.source, c.output, std::string("--quiet --removal off --depth 16 --frames 0:1 ") + c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = std::string(c.output).find('%') != std::string::npos ? dir_ / "alpha_00.png" : dir_ / c.output;
    std::string error;
    std::unique_ptr<Footage> f = OpenFootage(out, {}, error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->HasAlpha(), c.channels == 4);
    EXPECT_LE(WorstResidual(Source(c.source), out, c.channels), c.residual);
  }
  const RunResult r = Render("alpha.mov", "alpha.mp4", "--frames 0:1");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FirstLine(r.err).rfind("velmo: alpha: dropped, h264 in .mp4 cannot hold it; alpha is kept by prores4444", 0), 0u)
      << r.err;
}

// The output's size decides what the pictures can be: a 4:4:4 source of an even size becomes
// 4:2:0 in .mp4 as any other, one of an odd size stays 4:4:4 and the first line says so (quiet
// or not); 4:2:0 asked for at an odd size, and ProRes 422 at widths its encoder garbles, are
// refused before anything is rendered, with exit code 2 and no file.
TEST_F(RenderOutputE2e, TheSizeDecidesThePicturesAndWhatIsRefused) {
  for (const char* size : {"64x36", "65x37", "17x10"}) {
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=64x36:rate=24 -t 0.5 -vf scale=") + size +
                       " -c:v libx264 -pix_fmt yuv444p " + Quoted(dir_ / (std::string("s") + size + ".mp4"))));
  }
  struct Case {
    const char* source;
    const char* output;
    const char* options;
    int exitCode;
    const char* pixels;     // of the output, when written
    const char* firstLine;  // what it starts with; "": no line about the pictures
  } cases[] = {
      {"s64x36.mp4", "even.mp4", "", 0, "yuv420p", ""},
      {"s65x37.mp4", "odd.mp4", "--quiet", 0, "yuv444p", "velmo: pictures: H.264 4:4:4 (yuv444p), which fewer players read"},
      {"s65x37.mp4", "odd.mkv", "--depth 16 --codec h265", 0, "yuv444p10le", "velmo: pictures: H.265 4:4:4 (yuv444p10le)"},
      {"s65x37.mp4", "odd420.mp4", "--pix-fmt yuv420p", 2, nullptr,
       "velmo: H.264 in yuv420p needs an even width and height, and the output is 65x37"},
      {"s17x10.mp4", "narrow.mov", "", 2, nullptr, "velmo: ProRes 422 HQ cannot write frames 17 pixels wide"},
      {"s17x10.mp4", "narrow4444.mov", "--codec prores4444", 0, "yuv444p12le", ""},  // as FFmpeg decodes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.output + " " + c.options);
    const RunResult r = RunVelmo("render " + Quoted(dir_ / c.source) + " -o " + Quoted(dir_ / c.output) +
                                     " --inbetweens blend --threads 2 --removal off " + c.options, dir_);
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.firstLine) {
      EXPECT_EQ(FirstLine(r.err).rfind(c.firstLine, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err.find("pictures"), std::string::npos) << r.err;
    }
    if (!c.pixels) {
      EXPECT_FALSE(fs::exists(dir_ / c.output));
      EXPECT_EQ(r.err.find("rendering"), std::string::npos) << r.err;
      continue;
    }
    const auto streams = Probe(dir_ / c.output);
    const StreamInfo* v = FirstOf(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_STREQ(av_get_pix_fmt_name(AVPixelFormat(v->params.format)), c.pixels);
  }
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every output reaches the disk before velmo reports success: its data is synced before its
// hidden file is renamed into place, and its folder after (a sequence's once, after its last
// image), as the system calls traced by strace show.
TEST_F(RenderOutputE2e, OutputsAreSyncedToTheDiskBeforeSuccess) {
  fs::create_directories(dir_ / "out");
  struct Case {
    std::string command;
    std::vector<std::string> outputs;  // file names in out/, in the order they are put in place
  } cases[] = {
      {"render " + Quoted(Source("sine.mp4")) + " -o " + Quoted(dir_ / "out/v.mp4"), {"v.mp4"}},
      {"render " + Quoted(Source("sine.mp4")) + " -o " + Quoted(dir_ / "out/i_%02d.png") + " --frames 0:3",
       {"i_00.png", "i_01.png", "i_02.png"}},
      {"render " + Quoted(Source("sine.mp4")) + " -o " + Quoted(dir_ / "out/one.png") + " --frames 4:5", {"one.png"}},
      {"analyze " + Quoted(Source("sine.mp4")) + " --json " + Quoted(dir_ / "out/a.json"), {"a.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string log = dir_ / "trace";
    // The leak checker of a sanitizer build cannot run under a tracer: it is left off there.
    const RunResult r = RunVelmo(c.command + (c.command.rfind("render", 0) == 0 ? " --inbetweens blend --quiet" : ""), dir_,
                                 "strace -f -qq -y -E ASAN_OPTIONS=detect_leaks=0 "
                                 "-e trace=fsync,fdatasync,rename,renameat2,link -o " + Quoted(log) + " ");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> trace = Lines(log);
    const std::string folderSync = "<" + dir_ / "out" + ">) = 0";
    size_t at = 0;
    for (const std::string& name : c.outputs) {
      SCOPED_TRACE(name);
      const std::string partial = "/out/." + name + ".velmo-partial-";
      size_t synced = trace.size(), renamed = trace.size();
      for (size_t i = at; i < trace.size() && renamed == trace.size(); ++i) {
        if (trace[i].find("fsync(") != std::string::npos && trace[i].find(partial) != std::string::npos &&
            trace[i].ends_with(") = 0"))
          synced = i;
        if (trace[i].find("rename") != std::string::npos && trace[i].find("out/" + name + "\"") != std::string::npos)
          renamed = i;
      }
      ASSERT_LT(renamed, trace.size()) << "no rename into place";
      EXPECT_LT(synced, renamed) << "the data was not synced before the rename";
      at = renamed + 1;
    }
    bool folder = false;
    for (size_t i = at; i < trace.size(); ++i) folder = folder || (trace[i].find("fsync(") != std::string::npos && trace[i].ends_with(folderSync));
    EXPECT_TRUE(folder) << "the folder was not synced after the last rename";
    for (const auto& e : fs::directory_iterator(dir_ / "out")) fs::remove(e.path());
  }
}

// Refused before anything is rendered: exit code 2, the combinations that work named, no file.
TEST_F(RenderOutputE2e, BadCombinationsAreRefusedBeforeRendering) {
  struct Case {
    const char* output;
    const char* options;
    const char* says;
  } cases[] = {
      {"p.mp4", "--codec prores", "ProRes 422 HQ cannot be written to .mp4 (it goes in .mov, .mkv); .mp4 takes h264, h265"},
      {"a.mp4", "--codec h264 --pix-fmt yuva420p", "H.264 cannot hold alpha (--pix-fmt yuva420p); alpha is kept by"},
      {"e_%04d.exr", "--depth 8", "EXR holds floating-point pictures, not an 8-bit render: add --depth 32"},
      {"f.mov", "--codec ffv1", "FFV1 cannot be written to .mov (it goes in .mkv)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.options);
    const RunResult r = Render("sine.mp4", c.output, c.options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rendering"), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename() != "log" && e.path().filename() != "stderr") left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
}  // namespace velmo::testing
