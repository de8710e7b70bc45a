/*
 * Joins separately rendered parts of one video into a single file by copying their packets,
 * without encoding again. JoinParts first checks the request and compares each part's stream with
 * the first part's, then a Joiner writes the header, copies the parts in the order given and
 * finishes the file. Packet times are turned into whole frame numbers, checked against the range
 * each part should hold, and moved so that the joined file starts at frame 0. The output grows in
 * a temporary file that is put in place only after the last step succeeds. Reading a container's
 * tags is a separate helper that shares no state with the join.
 */
#include "footage/part_join.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cctype>
#include <cstring>

#include "footage/av_handles.h"
#include "footage/ffmpeg_log.h"
#include "footage/output_file.h"

namespace velmo {
namespace {

// A part opened for reading: its one video stream.
struct PartInput {
  av::Input input;
  // Belongs to `input` and is gone once that is closed or replaced.
  AVStream* video = nullptr;
};

bool OpenPart(const std::string& path, PartInput& part, std::string& error) {
  AVFormatContext* raw = nullptr;
  const int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    error = path + " cannot be read: " + av::ErrorText(ret);
    return false;
  }
  // Handed over at once, so that each failure below closes the file.
  part.input.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) {
    error = path + " cannot be read: its streams cannot be found";
    return false;
  }
  part.video = nullptr;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    AVStream* s = raw->streams[i];
    // A cover picture is also a video stream in FFmpeg's terms; it fails this test and is
    // discarded below instead of counting as a second video.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (part.video) {
        error = path + " holds more than one video stream; a part holds one";
        return false;
      }
      part.video = s;
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      error = path + " holds sound; a part holds video only";
      return false;
    } else {
      s->discard = AVDISCARD_ALL;  // a timecode track: the joined file makes its own
    }
  }
  if (!part.video) {
    error = path + " holds no video";
    return false;
  }
  return true;
}

// Returns the raw bytes as a string, so that two matrices can be compared and one can outlive its
// stream; empty when the stream has none.
std::string DisplayMatrixOf(const AVStream& s) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(&s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// What makes two parts' video different, "" when they are of one format.
std::string FormatDifference(const AVStream& a, const AVStream& b) {
  const AVCodecParameters& p = *a.codecpar;
  const AVCodecParameters& q = *b.codecpar;
  if (p.codec_id != q.codec_id) {
    return std::string("codec (") + avcodec_get_name(p.codec_id) + " against " + avcodec_get_name(q.codec_id) + ")";
  }
  if (p.width != q.width || p.height != q.height) {
    return "frame size (" + std::to_string(p.width) + "x" + std::to_string(p.height) + " against " +
           std::to_string(q.width) + "x" + std::to_string(q.height) + ")";
  }
  if (p.format != q.format || p.bits_per_raw_sample != q.bits_per_raw_sample) return "pixel format";
  if (p.color_range != q.color_range || p.color_primaries != q.color_primaries || p.color_trc != q.color_trc ||
      p.color_space != q.color_space || p.chroma_location != q.chroma_location)
    return "colour tags";
  // The sizes are compared before the bytes, so memcmp never reads past the shorter extradata.
  // These bytes hold the decoder's setup, and the joined file takes them from the first part
  // alone.
  if (p.profile != q.profile || p.field_order != q.field_order || p.codec_tag != q.codec_tag ||
      p.extradata_size != q.extradata_size ||
      (p.extradata_size > 0 && std::memcmp(p.extradata, q.extradata, size_t(p.extradata_size)) != 0))
    return "encoder setup";
  if (av_cmp_q(p.sample_aspect_ratio, q.sample_aspect_ratio) != 0) return "sample aspect ratio";
  if (av_cmp_q(a.time_base, b.time_base) != 0) return "time base";
  if (DisplayMatrixOf(a) != DisplayMatrixOf(b)) return "rotation";
  return "";
}

// The joined file being written: its muxer, its video stream and the sound beside it.
class Joiner {
 public:
  // Keeps a reference, so the request must outlive the Joiner. `frame_` is the rate turned over:
  // 24000/1001 gives 1001/24000 s. JoinParts has already checked that both numbers fit an int.
  explicit Joiner(const JoinRequest& r) : r_(r), frame_{int(r.rate.den), int(r.rate.num)} {}

  ~Joiner() {
    // The sound writes into the output's context, so it goes first. The file is still open here
    // only when the join stopped early; Finish leaves `pb` null.
    audio_.reset();
    if (output_ && output_->pb) avio_closep(&output_->pb);
  }

  bool Open(const AVStream& model, std::string& error) {
    AVFormatContext* raw = nullptr;
    // The container is guessed from the final name, because the data is written under a temporary
    // one.
    const AVOutputFormat* format = av_guess_format(nullptr, r_.output.c_str(), nullptr);
    if (!format || avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0) {
      error = "cannot write video to " + r_.output;
      return false;
    }
    output_.reset(raw);
    video_ = avformat_new_stream(raw, nullptr);
    if (!video_ || avcodec_parameters_copy(video_->codecpar, model.codecpar) < 0) {
      error = "out of memory";
      return false;
    }
    // A tag belongs to the container it was read from; 0 lets this muxer choose its own.
    video_->codecpar->codec_tag = 0;
    // As a render sets its stream up, so that the muxer chooses the same time base.
    video_->time_base = frame_;
    video_->avg_frame_rate = av_inv_q(frame_);
    video_->r_frame_rate = av_inv_q(frame_);
    video_->sample_aspect_ratio = model.codecpar->sample_aspect_ratio;
    // The first part's timecode becomes that of the whole file, which starts with that part's
    // first frame.
    if (const AVDictionaryEntry* tc = av_dict_get(model.metadata, "timecode", nullptr, 0))
      av_dict_set(&video_->metadata, "timecode", tc->value, 0);
    const std::string matrix = DisplayMatrixOf(model);
    if (!matrix.empty()) {
      uint8_t* data = av_stream_new_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, matrix.size());
      if (!data) {
        error = "out of memory";
        return false;
      }
      std::memcpy(data, matrix.data(), matrix.size());
    }
    // Opened before the header is written, since the muxer takes no new streams after that.
    if (r_.audio) {
      audio_ = AudioTransfer::Open(*r_.audio, *raw, error);
      if (!audio_) return false;
    }
    RemoveDeadPartials(r_.output);
    if (!temp_.Create(r_.output, error)) return false;
    int ret = avio_open(&raw->pb, temp_.Path().c_str(), AVIO_FLAG_WRITE);
    // The muxer may replace `video_->time_base` here, so Copy reads it afresh for each packet
    // instead of relying on `frame_`.
    if (ret >= 0) ret = avformat_write_header(raw, nullptr);
    if (ret < 0) {
      error = "cannot write " + r_.output + ": " + av::ErrorText(ret);
      return false;
    }
    return true;
  }

  // Copies every packet of the part; false when the part does not hold exactly its frames.
  bool Copy(const JoinPart& part, PartInput& in, std::string& error) {
    av::Packet packet = av::MakePacket();
    if (!packet) {
      error = "out of memory";
      return false;
    }
    // `end` is exclusive: a part of 240:480 holds 240 frames, 240 to 479.
    const int64_t count = part.end - part.first;
    std::vector<bool> seen(size_t(count), false);
    int64_t copied = 0;
    // Parts keep the frame numbers of the whole render in their times. With parts 100:200 and
    // 200:300 the shift is 100, so frame 250 is written as frame 150.
    const int64_t shift = r_.parts.front().first;
    for (;;) {
      if (r_.interrupted && r_.interrupted()) {
        error = "interrupted";
        return false;
      }
      const int ret = av_read_frame(in.input.get(), packet.get());
      if (ret == AVERROR_EOF) break;
      if (ret < 0) {
        error = part.path + " cannot be read: " + av::ErrorText(ret);
        return false;
      }
      AVPacket& p = *packet;
      if (p.stream_index != in.video->index) {
        av_packet_unref(&p);
        continue;
      }
      if (p.pts == AV_NOPTS_VALUE) {
        error = part.path + " holds a frame without a time";
        return false;
      }
      // Whole frames of the rate: the same in every container's time base.
      const int64_t frame = ToFrames(p.pts, in.video->time_base);
      // The range is tested first, because `seen` may only be indexed by a frame inside it.
      if (frame < part.first || frame >= part.end || seen[size_t(frame - part.first)]) {
        error = part.path + " holds frame " + std::to_string(frame) + (frame < part.first || frame >= part.end
                                                                            ? ", outside its frames "
                                                                            : " twice, in its frames ") +
                std::to_string(part.first) + ":" + std::to_string(part.end);
        return false;
      }
      seen[size_t(frame - part.first)] = true;
      const int64_t duration = p.duration > 0 ? av_rescale_q(p.duration, in.video->time_base, video_->time_base) : 0;
      // Matroska keeps no decoding times (its reader guesses some): the part holds each of its
      // frames once, so the n-th packet decodes at the n-th frame, less the codec's reorder delay.
      const int64_t dtsFrame = !StoresDecodingTimes(in) ? part.first + copied - in.video->codecpar->video_delay
                               : p.dts != AV_NOPTS_VALUE ? ToFrames(p.dts, in.video->time_base)
                                                         : AV_NOPTS_VALUE;
      // A packet cannot be shown before it is decoded, and the muxer refuses a pts below its dts;
      // caught here, the message can name the part and the frame.
      if (dtsFrame != AV_NOPTS_VALUE && dtsFrame > frame) {
        error = part.path + " holds frame " + std::to_string(frame) + " before it can be decoded";
        return false;
      }
      p.pts = av_rescale_q(frame - shift, frame_, video_->time_base);
      p.dts = AV_NOPTS_VALUE;
      if (dtsFrame != AV_NOPTS_VALUE) {
        // With the shift of 100 above and a reorder delay of 2, a Matroska part 100:200 decodes at
        // -2 to 97 and the part 200:300 goes on at 98.
        p.dts = av_rescale_q(dtsFrame - shift, frame_, video_->time_base);
        // Decoding times must rise across the seam too. If the second part's delay were 3, its
        // first packet would land on 97 again and the join would stop here.
        if (lastDts_ != AV_NOPTS_VALUE && p.dts <= lastDts_) {
          error = part.path + " starts before the part before it ends in decoding order (its encoder delays "
                              "frames more): the parts cannot be joined without encoding again";
          return false;
        }
        lastDts_ = p.dts;
      }
      p.duration = duration;
      p.stream_index = video_->index;
      // The byte position was that in the part's file and means nothing in the new one.
      p.pos = -1;
      // Takes over the packet's data and leaves the packet blank, even on failure, so it needs no
      // unref before the next read.
      const int written = av_interleaved_write_frame(output_.get(), &p);
      if (written < 0) {
        error = "cannot write " + r_.output + ": " + av::ErrorText(written);
        return false;
      }
      ++copied;
      ++frames_;
      // Sound follows the picture, up to the end of the frames written so far over all parts: 48
      // frames at 24/1 allow 2 s of it. This keeps the two interleaved in the file.
      if (audio_ && !audio_->WriteUpTo(double(frames_) * double(r_.rate.den) / double(r_.rate.num), error))
        return false;
    }
    // Repeated and foreign frames were refused above, so an equal count proves that each frame of
    // the range is there.
    if (copied != count) {
      error = part.path + " is incomplete: it holds " + std::to_string(copied) + " of its " + std::to_string(count) +
              " frames (" + std::to_string(part.first) + ":" + std::to_string(part.end) + ")";
      return false;
    }
    return true;
  }

  // The rest of the sound must go in before the trailer, and the file must be closed before Commit
  // syncs and renames it. Closing flushes the last bytes, so its result counts as a write error
  // too.
  bool Finish(std::string& error) {
    if (audio_ && !audio_->Finish(error)) return false;
    int ret = av_write_trailer(output_.get());
    if (ret >= 0) ret = avio_closep(&output_->pb);
    if (ret < 0) {
      error = "cannot write " + r_.output + ": " + av::ErrorText(ret);
      return false;
    }
    return temp_.Commit(r_.overwrite, error);
  }

 private:
  // FFmpeg names this reader "matroska,webm", hence a search within the name rather than a
  // comparison.
  static bool StoresDecodingTimes(const PartInput& in) {
    return std::strstr(in.input->iformat->name, "matroska") == nullptr;
  }

  // Rounding to the nearest frame undoes the coarse times of some containers: at 24 fps frame 10
  // is stored as 417 ms, and 417 * 24 / 1000 = 10.008 gives 10 again. PASS_MINMAX lets
  // AV_NOPTS_VALUE through unscaled.
  int64_t ToFrames(int64_t ts, AVRational base) const {
    return av_rescale_q_rnd(ts, base, frame_, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  }

  const JoinRequest& r_;
  AVRational frame_;  // one frame
  // Declared before `output_`, so it is destroyed after it, when the destructor has already closed
  // the file it may have to remove.
  TempFile temp_;
  av::Output output_;
  AVStream* video_ = nullptr;
  std::unique_ptr<AudioTransfer> audio_;  // before output_ in destruction: it writes into it
  int64_t frames_ = 0;
  // In the output's time base and kept from one part to the next, which is what lets Copy check
  // the seams.
  int64_t lastDts_ = AV_NOPTS_VALUE;
};

}  // namespace

// Reads only what opening the file gives, without probing its streams. On failure `tags` is left
// as it was, and the reason does not name the path.
bool ReadContainerTags(const std::string& path, std::map<std::string, std::string>& tags, std::string& error) {
  QuietFfmpegLog();
  AVFormatContext* raw = nullptr;
  const int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    error = "cannot be read: " + av::ErrorText(ret);
    return false;
  }
  av::Input input(raw);
  tags.clear();
  const AVDictionaryEntry* e = nullptr;
  // Matroska spells tag names in capitals.
  while ((e = av_dict_get(raw->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    // The cast is needed because tolower is undefined for negative values, which bytes above 127
    // are where char is signed. Names that differ only in case fall together, and the last one
    // wins.
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    tags[key] = e->value;
  }
  return true;
}

bool JoinParts(const JoinRequest& r, std::string& error) {
  QuietFfmpegLog();
  if (r.parts.empty()) {
    error = "no parts to join";
    return false;
  }
  // The upper bounds keep Joiner's casts to int from cutting the values.
  if (r.rate.num <= 0 || r.rate.den <= 0 || r.rate.num > INT32_MAX || r.rate.den > INT32_MAX) {
    error = "the frame rate must be a positive fraction";
    return false;
  }
  // Checked whatever `overwrite` says: replacing a part would destroy the material being joined.
  for (const JoinPart& part : r.parts) {
    if (IsInputFile(r.output, part.path)) {
      error = r.output + " is one of the parts; it is never written over";
      return false;
    }
  }
  if (!CheckOutputTarget(r.output, r.inputPath, r.overwrite, error)) return false;
  // Every part is checked against the first before anything is written.
  PartInput first;
  if (!OpenPart(r.parts.front().path, first, error)) return false;
  for (size_t i = 1; i < r.parts.size(); ++i) {
    // Closed again at the end of each round, so no more than two parts are open at once however
    // many there are.
    PartInput other;
    if (!OpenPart(r.parts[i].path, other, error)) return false;
    const std::string difference = FormatDifference(*first.video, *other.video);
    if (!difference.empty()) {
      error = r.parts[i].path + " is not of the format of " + r.parts.front().path + ": its " + difference +
              " differs";
      return false;
    }
  }
  Joiner joiner(r);
  if (!joiner.Open(*first.video, error)) return false;
  // Closes the first part, since the loop opens it anew from its start. Open has copied what it
  // needed, and `first.video` must not be used after this.
  first = PartInput();
  for (const JoinPart& part : r.parts) {
    PartInput in;
    if (!OpenPart(part.path, in, error) || !joiner.Copy(part, in, error)) return false;
  }
  // On any earlier return the Joiner's destructor closes the output and the temporary file is
  // removed, so nothing appears under the final name.
  return joiner.Finish(error);
}

}  // namespace velmo
