#include "video_footage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/parseutils.h>
}

namespace velmo {

namespace {

bool Valid(AVRational q) { return q.num > 0 && q.den > 0; }

// Units of an AVI's time base in one frame of its base rate, when that is a whole number above
// one (a stream with B-frames counts two a frame, say); else 1. Such an AVI states its length,
// and so its average rate, in these units rather than in frames.
int64_t AviUnitsPerFrame(const AVFormatContext& f, const AVStream& s) {
  if (std::strcmp(f.iformat->name, "avi") != 0 || !Valid(s.r_frame_rate) || !Valid(s.time_base)) return 1;
  const AVRational units = av_inv_q(av_mul_q(s.time_base, s.r_frame_rate));
  return units.den == 1 && units.num > 1 ? units.num : 1;
}

// The frames the container states.
int64_t DeclaredFrames(const AVFormatContext& f, const AVStream& s) {
  return s.nb_frames > 0 ? s.nb_frames / AviUnitsPerFrame(f, s) : 0;
}

// The stream's frame rate: the real base rate when it agrees with the average (it is the
// exact fraction, such as 24000/1001) or when the average is one of units finer than a frame,
// else the average, else `fallback`.
Rational ChooseRate(const AVFormatContext& f, const AVStream& s, Rational fallback) {
  const AVRational r = s.r_frame_rate, avg = s.avg_frame_rate;
  AVRational chosen{0, 0};
  if (AviUnitsPerFrame(f, s) > 1)
    chosen = r;
  else if (Valid(r) && Valid(avg))
    chosen = std::fabs(av_q2d(r) - av_q2d(avg)) <= 0.001 * av_q2d(r) ? r : avg;
  else if (Valid(avg))
    chosen = avg;
  else if (Valid(r))
    chosen = r;
  if (!Valid(chosen)) return fallback;
  av_reduce(&chosen.num, &chosen.den, chosen.num, chosen.den, INT32_MAX);
  return Rational{chosen.num, chosen.den};
}

// True when the header gives what reading the video uses without a probe: a single video
// stream (so the choice of stream cannot change), its codec, its size, and both frame rates
// (a probe only fills in rates the header left out, so ChooseRate picks the same). The pixel
// format it may leave out: the decoder finds it.
bool HeaderDescribesVideo(const AVFormatContext& f) {
  const AVStream* video = nullptr;
  for (unsigned i = 0; i < f.nb_streams; ++i) {
    if (f.streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (video) return false;
    video = f.streams[i];
  }
  if (!video || (video->disposition & AV_DISPOSITION_ATTACHED_PIC)) return false;
  const AVCodecParameters& p = *video->codecpar;
  return p.codec_id != AV_CODEC_ID_NONE && p.width > 0 && p.height > 0 && Valid(video->avg_frame_rate) &&
         Valid(video->r_frame_rate);
}

// The clockwise turn of a display matrix when it is a quarter, half or three-quarter turn (to
// within a degree); 0 for any other matrix, mirrored ones included.
int32_t QuarterTurns(const int32_t* matrix) {
  const double det = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3];
  if (det <= 0) return 0;
  // The matrix turns the picture counter-clockwise by this angle.
  const double clockwise = -av_display_rotation_get(matrix);
  const double turn = std::round(clockwise / 90.0) * 90.0;
  if (std::isnan(clockwise) || std::fabs(clockwise - turn) > 1.0) return 0;
  return (int32_t(turn) % 360 + 360) % 360;
}

// The end a Matroska file states for the stream itself (its DURATION tag, on the file's clock),
// in the stream's time base.
std::optional<int64_t> TaggedEnd(const AVStream& s) {
  const AVDictionaryEntry* tag = av_dict_get(s.metadata, "DURATION", nullptr, 0);
  int64_t micros = 0;
  if (!tag || av_parse_time(&micros, tag->value, 1) < 0 || micros <= 0) return std::nullopt;
  return av_rescale_q(micros, AV_TIME_BASE_Q, s.time_base);
}

// Times this far from zero are no real file's: kept out of the arithmetic.
constexpr int64_t kTimeLimit = int64_t(1) << 60;

constexpr int32_t kForwardSlack = 8;   // frames decoded forward rather than paying a seek
constexpr int32_t kReadAheadFrames = 4;  // frames decoded past the latest in-order request
constexpr int kMaxDecodeErrors = 4096;  // consecutive decoder errors before giving up

}  // namespace

std::unique_ptr<VideoFootage> VideoFootage::Open(const std::string& path, const FootageOptions& options,
                                                 std::string& error) {
  try {
    return OpenOrThrow(path, options, error);
  } catch (const std::bad_alloc&) {
    error = OutOfMemoryReason("while opening " + path);
    return nullptr;
  }
}

std::unique_ptr<VideoFootage> VideoFootage::OpenOrThrow(const std::string& path, const FootageOptions& options,
                                                        std::string& error) {
  std::unique_ptr<VideoFootage> footage(new VideoFootage(options));
  footage->name_ = path;
  if (!footage->packet_ || !footage->picture_) {
    error = "out of memory";
    return nullptr;
  }
  if (!footage->OpenStream(path, false, error) || !footage->ScanPackets(error)) return nullptr;
  if (footage->needsProbe_) {
    footage->packets_.clear();
    footage->packetsRead_ = 0;
    footage->endPts_ = INT64_MIN;
    footage->contentEnd_ = INT64_MIN;
    footage->codec_.reset();
    footage->input_.reset();
    if (!footage->OpenStream(path, true, error) || !footage->ScanPackets(error)) return nullptr;
  }
  footage->rate_ = ChooseRate(*footage->input_, *footage->input_->streams[footage->stream_], options.inputFps);
  footage->BuildFrameTable();
  if (!footage->ReadFirstFrame(error)) return nullptr;
  return footage;
}

bool VideoFootage::OpenStream(const std::string& path, bool probe, std::string& error) {
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    error = av::IsOutOfMemory(ret) ? OutOfMemoryReason("while opening " + path)
                                   : "cannot open " + path + ": " + av::ErrorText(ret);
    return false;
  }
  input_.reset(raw);
  // The probe decodes the start of the file on one thread, which costs as much as a few
  // frames; containers such as MP4 say in their header all that reading uses.
  probed_ = probe || !HeaderDescribesVideo(*raw);
  if (probed_ && (ret = avformat_find_stream_info(raw, nullptr)) < 0) {
    error = av::IsOutOfMemory(ret) ? OutOfMemoryReason("while reading " + path)
                                   : "cannot read " + path + ": " + av::ErrorText(ret);
    return false;
  }
  // The best video stream, but never a cover picture.
  auto usable = [raw](int i) {
    return i >= 0 && raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(raw->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
  };
  stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  for (int i = 0; !usable(stream_) && i < int(raw->nb_streams); ++i) stream_ = usable(i) ? i : -1;
  if (!usable(stream_)) stream_ = -1;
  if (stream_ < 0) {
    error = path + " has no video stream";
    return false;
  }
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (int(i) != stream_) raw->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* s = raw->streams[stream_];
  const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
  if (!decoder) {
    error = path + ": no decoder for its video codec " +
            std::string(avcodec_get_name(s->codecpar->codec_id));
    return false;
  }
  // Threads only make decoding faster: where memory (or the system) allows no more, the
  // decoder runs on one.
  for (const int threads : {threads_, 1}) {
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), s->codecpar) < 0) {
      error = OutOfMemoryReason("while opening the decoder of " + path);
      return false;
    }
    codec_->pkt_timebase = s->time_base;
    codec_->thread_count = threads;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    codec_->opaque = this;
    codec_->get_buffer2 = &VideoFootage::GetBuffer;
    ret = avcodec_open2(codec_.get(), decoder, nullptr);
    if (ret >= 0) return true;
    if (threads == 1 || !(av::IsOutOfMemory(ret) || av::CannotStartThreads(ret))) break;
  }
  if (av::IsOutOfMemory(ret) || av::CannotStartThreads(ret)) {
    error = OutOfMemoryReason("while opening the decoder of " + path + " (" + av::ErrorText(ret) + ")");
  } else {
    error = "cannot decode " + path + ": " + av::ErrorText(ret);
  }
  return false;
}

int VideoFootage::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  const int ret = avcodec_default_get_buffer2(codec, frame, flags);
  if (av::IsOutOfMemory(ret)) static_cast<VideoFootage*>(codec->opaque)->bufferFailed_ = true;
  return ret;
}

bool VideoFootage::ScanPackets(std::string& error) {
  const AVStream* s = input_->streams[stream_];
  // Without reordering a missing pts equals the dts.
  const bool reorders = s->codecpar->video_delay > 0 || codec_->has_b_frames > 0;
  // A file whose video states neither its frames nor its own end, beside other streams: only
  // where all of them stop tells a file cut short from sound that outlasts the video.
  const bool watchAll = input_->nb_streams > 1 && s->nb_frames <= 0 && !TaggedEnd(*s);
  struct Rediscard {
    AVFormatContext& f;
    int video;
    bool on;
    ~Rediscard() {
      for (unsigned i = 0; on && i < f.nb_streams; ++i)
        if (int(i) != video) f.streams[i]->discard = AVDISCARD_ALL;
    }
  } rediscard{*input_, stream_, watchAll};
  for (unsigned i = 0; watchAll && i < input_->nb_streams; ++i) input_->streams[i]->discard = AVDISCARD_DEFAULT;
  int ret;
  while ((ret = av_read_frame(input_.get(), packet_.get())) >= 0) {
    if (watchAll) NoteContentEnd(*packet_);
    if (packet_->stream_index == stream_) ++packetsRead_;
    if (packet_->stream_index == stream_ && !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
      int64_t pts = packet_->pts;
      if (pts == AV_NOPTS_VALUE && !probed_) {
        needsProbe_ = true;
        av_packet_unref(packet_.get());
        return true;
      }
      if (pts == AV_NOPTS_VALUE && !reorders) pts = packet_->dts;
      packets_.push_back({pts, packet_->dts, bool(packet_->flags & AV_PKT_FLAG_KEY)});
      if (pts != AV_NOPTS_VALUE && packet_->duration > 0 && pts <= INT64_MAX - packet_->duration)
        endPts_ = std::max(endPts_, pts + packet_->duration);
    }
    av_packet_unref(packet_.get());
  }
  // A read error ends the scan like the end of the file: a truncated file keeps the frames
  // before the damage.
  if (packets_.empty()) {
    error = name_ + " has no video frames";
    return false;
  }
  if (packets_.size() > size_t(INT32_MAX)) {
    error = name_ + " has too many frames";
    return false;
  }
  return true;
}

void VideoFootage::NoteContentEnd(const AVPacket& p) {
  if (p.stream_index < 0 || unsigned(p.stream_index) >= input_->nb_streams) return;
  const int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
  if (t == AV_NOPTS_VALUE || t < -kTimeLimit || t > kTimeLimit || p.duration < 0 || p.duration > kTimeLimit) return;
  const int64_t end = av_rescale_q(t + p.duration, input_->streams[p.stream_index]->time_base,
                                   input_->streams[stream_]->time_base);
  contentEnd_ = std::max(contentEnd_, end);
}

void VideoFootage::BuildFrameTable() {
  framePts_.clear();
  for (const Packet& p : packets_) {
    if (p.pts == AV_NOPTS_VALUE) {
      counted_ = true;
      break;
    }
    framePts_.push_back(p.pts);
  }
  std::sort(framePts_.begin(), framePts_.end());
  if (!counted_ && std::adjacent_find(framePts_.begin(), framePts_.end()) != framePts_.end())
    counted_ = true;
  if (counted_) {
    // Frames are known only by their order out of the decoder, counted from the start.
    framePts_.assign(packets_.size(), AV_NOPTS_VALUE);
    return;
  }
  frameKey_.assign(framePts_.size(), -1);
  for (int32_t pos = 0; pos < int32_t(packets_.size()); ++pos) {
    const Packet& p = packets_[size_t(pos)];
    const int32_t index =
        int32_t(std::lower_bound(framePts_.begin(), framePts_.end(), p.pts) - framePts_.begin());
    if (p.key) {
      keys_.push_back(pos);
      keyFrameIndex_.push_back(index);
    }
    // The latest key packet at or before this one that is not shown after it: frames shown
    // before their key frame belong to the previous group.
    int32_t k = int32_t(keys_.size()) - 1;
    while (k >= 0 && packets_[size_t(keys_[size_t(k)])].pts > p.pts) --k;
    frameKey_[size_t(index)] = k;
  }
}

FrameTiming VideoFootage::Timing() const {
  const AVStream& s = *input_->streams[stream_];
  FrameTiming t;
  t.timeBase = {s.time_base.num, s.time_base.den};
  if (Valid(s.r_frame_rate)) t.baseRate = {s.r_frame_rate.num, s.r_frame_rate.den};
  t.declaredFrames = DeclaredFrames(*input_, s);
  t.packetsRead = packetsRead_;
  if (counted_) return t;
  t.pts = framePts_;
  // A last frame without a duration of its own lasts as long as the one before it.
  const int64_t last = framePts_.back();
  const __int128 before = framePts_.size() > 1 ? framePts_[framePts_.size() - 2] : __int128(last) - 1;
  const __int128 repeated = __int128(last) * 2 - before;
  t.end = endPts_ > last ? endPts_ : int64_t(std::min<__int128>(repeated, INT64_MAX));
  // After a probe a stated duration may be an estimate (from the bit rate, say), which tells
  // nothing of what is missing.
  const bool estimated = probed_ && input_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM;
  int64_t end = 0;
  if (input_->nb_streams != 1) {
    // The file's duration may be another stream's: the video's own stated end, or else the
    // file's against where every stream stops.
    if (const std::optional<int64_t> own = TaggedEnd(s)) {
      t.declaredEnd = own;
    } else if (!estimated && input_->duration > 0 && contentEnd_ != INT64_MIN) {
      // Some containers (FLV) count their duration from zero rather than from the first
      // packet: the earlier of the two ends is taken, which never counts a frame too many.
      const int64_t start = input_->start_time != AV_NOPTS_VALUE ? std::min<int64_t>(input_->start_time, 0) : 0;
      // Other streams that went on well past the video's last frame (a muxer interleaves them
      // within a fraction of a second) show a video that ended before the file did.
      const int64_t second = av_rescale_q(1, AVRational{1, 1}, s.time_base);
      if (!__builtin_add_overflow(start, input_->duration, &end) && contentEnd_ - t.end <= second) {
        t.declaredEnd = av_rescale_q(end, AV_TIME_BASE_Q, s.time_base);
        t.contentEnd = contentEnd_;
      }
    }
    return t;
  }
  if (estimated) return t;
  if (s.duration > 0) {
    const int64_t start = s.start_time != AV_NOPTS_VALUE ? s.start_time : framePts_.front();
    if (!__builtin_add_overflow(start, s.duration, &end)) t.declaredEnd = end;
  } else if (input_->duration > 0) {
    const int64_t start = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;
    if (!__builtin_add_overflow(start, input_->duration, &end))
      t.declaredEnd = av_rescale_q(end, AV_TIME_BASE_Q, s.time_base);
  }
  return t;
}

int32_t VideoFootage::DisplayRotation() const {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(input_->streams[stream_], AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return 0;
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  return QuarterTurns(matrix);
}

bool VideoFootage::ReadFirstFrame(std::string& error) {
  std::string why;
  std::shared_ptr<const DecodedFrame> first = Frame(0, why);
  if (!first) {
    error = IsOutOfMemoryReason(why) ? why : "cannot decode " + name_ + ": " + why;
    return false;
  }
  width_ = first->width;
  height_ = first->height;
  isFloat_ = first->isFloat;
  hasAlpha_ = PixelFormatHasAlpha(codec_->pix_fmt);
  return true;
}

bool VideoFootage::SeekTo(int keyOrdinal, std::string& error) {
  int ret;
  if (keyOrdinal >= 0) {
    const Packet& key = packets_[size_t(keys_[size_t(keyOrdinal)])];
    const int64_t ts = key.dts != AV_NOPTS_VALUE ? key.dts : key.pts;
    ret = av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
  } else {
    const Packet& first = packets_.front();
    const int64_t ts = first.dts != AV_NOPTS_VALUE ? first.dts : first.pts;
    ret = ts == AV_NOPTS_VALUE ? -1 : av_seek_frame(input_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) ret = avformat_seek_file(input_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    if (ret < 0) ret = av_seek_frame(input_.get(), stream_, 0, AVSEEK_FLAG_BYTE);
  }
  avcodec_flush_buffers(codec_.get());
  draining_ = false;
  lastOut_ = -1;
  outputs_ = 0;
  positioned_ = ret >= 0;
  if (ret < 0) error = "seek failed: " + av::ErrorText(ret);
  return positioned_;
}

int32_t VideoFootage::IndexOf(const AVFrame& picture) {
  if (counted_) return outputs_++;
  const int64_t ts = picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.best_effort_timestamp;
  const auto it = std::lower_bound(framePts_.begin(), framePts_.end(), ts);
  if (it == framePts_.end() || *it != ts) return -1;
  return int32_t(it - framePts_.begin());
}

VideoFootage::Outcome VideoFootage::DecodeForwardTo(int32_t index, DecodedFrame& out,
                                                    std::string& error) {
  int errors = 0;
  for (;;) {
    int ret = avcodec_receive_frame(codec_.get(), picture_.get());
    if (ret >= 0) {
      const int32_t got = IndexOf(*picture_);
      if (got >= 0) lastOut_ = std::max(lastOut_, got);
      if (got == index) {
        const bool converted = converter_.Convert(*picture_, out, error);
        av_frame_unref(picture_.get());
        return converted ? Outcome::Got : Outcome::Failed;
      }
      if (got >= 0) KeepPassing(got);
      av_frame_unref(picture_.get());
      if (got > index) return Outcome::Missed;
      continue;
    }
    if (ret == AVERROR_EOF) return Outcome::Missed;
    if (av::IsOutOfMemory(ret)) return OutOfMemory(error);
    if (ret != AVERROR(EAGAIN)) {
      // A damaged packet: the decoder drops it and goes on with the next.
      if (++errors > kMaxDecodeErrors) {
        error = av::ErrorText(ret);
        return Outcome::Failed;
      }
      continue;
    }
    if (draining_) return Outcome::Missed;
    ret = av_read_frame(input_.get(), packet_.get());
    if (av::IsOutOfMemory(ret)) return OutOfMemory(error);
    if (ret < 0) {
      // End of file, or damage that ends it: let the decoder give what it holds.
      avcodec_send_packet(codec_.get(), nullptr);
      draining_ = true;
      continue;
    }
    if (packet_->stream_index == stream_) {
      ret = avcodec_send_packet(codec_.get(), packet_.get());
      if (av::IsOutOfMemory(ret)) {
        av_packet_unref(packet_.get());
        return OutOfMemory(error);
      }
      if (ret < 0 && ret != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) {
        av_packet_unref(packet_.get());
        error = av::ErrorText(ret);
        return Outcome::Failed;
      }
    }
    av_packet_unref(packet_.get());
  }
}

void VideoFootage::KeepPassing(int32_t index) {
  if (!converter_.KeepsPlanar(*picture_)) return;
  std::shared_ptr<DecodedFrame> frame;
  {
    std::lock_guard lock(cacheMutex_);
    if (cache_.Contains(index)) return;
    cache_.ExpectReturns();
    frame = cache_.TakeSpare();
  }
  std::string ignored;
  if (converter_.Convert(*picture_, *frame, ignored) &&
      (!width_ || (frame->width == width_ && frame->height == height_))) {
    std::lock_guard lock(cacheMutex_);
    cache_.Insert(index, std::move(frame));
  }
}

VideoFootage::~VideoFootage() {
  {
    std::lock_guard lock(cacheMutex_);
    stopping_ = true;
  }
  cacheChanged_.notify_all();
  if (ahead_.joinable()) ahead_.join();
}

std::shared_ptr<const DecodedFrame> VideoFootage::Frame(int32_t index, std::string& error) {
  if (index < 0 || index >= FrameCount()) {
    error = "frame " + std::to_string(index) + " is outside " + name_ + " (" +
            std::to_string(FrameCount()) + " frames)";
    return nullptr;
  }
  std::unique_lock lock(cacheMutex_);
  NoteRequest(index);
  for (;;) {
    if (auto cached = cache_.Find(index)) return cached;
    // The read-ahead is decoding its way to this frame: wait for it rather than for the
    // decoder's lock.
    if (!(aheadBusy_ && index > decodedUpTo_ && index <= aheadGoal_)) break;
    cacheChanged_.wait(lock);
  }
  ++waitingForDecoder_;
  lock.unlock();
  // However the decoding ends, the read-ahead may go on afterwards.
  struct Done {
    VideoFootage& f;
    ~Done() {
      {
        std::lock_guard relock(f.cacheMutex_);
        --f.waitingForDecoder_;
      }
      f.cacheChanged_.notify_all();
    }
  } done{*this};
  std::lock_guard decoder(decoderMutex_);
  try {
    return Decode(index, error);
  } catch (const std::bad_alloc&) {
    error = OutOfMemoryReason("while decoding frame " + std::to_string(index) + " of " + name_);
    return nullptr;
  }
}

std::shared_ptr<const DecodedFrame> VideoFootage::Decode(int32_t index, std::string& error) {
  std::shared_ptr<DecodedFrame> frame;
  {
    std::lock_guard lock(cacheMutex_);
    // The read-ahead may have decoded it while this request waited for the decoder.
    if (auto cached = cache_.Find(index)) return cached;
    frame = cache_.TakeSpare();
  }
  std::string why;
  Outcome outcome = Outcome::Missed;
  bufferFailed_ = false;

  // Forward from where the decoder stands when that costs no more than a seek would.
  const int32_t key = counted_ ? -1 : frameKey_[size_t(index)];
  const int32_t keyIndex = key >= 0 ? keyFrameIndex_[size_t(key)] : 0;
  if (positioned_ && lastOut_ < index && index - lastOut_ <= index - keyIndex + kForwardSlack)
    outcome = DecodeForwardTo(index, *frame, why);

  // Else from the key frame before it; if that does not give the frame (an unusual file or
  // an inexact seek), from the key frame before that, and finally from the start.
  const int32_t plan[3] = {key, key > 0 ? key - 1 : -1, -1};
  for (int attempt = 0; attempt < 3 && outcome == Outcome::Missed; ++attempt) {
    if (attempt > 0 && plan[attempt] == plan[attempt - 1]) continue;
    if (!SeekTo(plan[attempt], why)) continue;
    outcome = DecodeForwardTo(index, *frame, why);
  }
  std::lock_guard lock(cacheMutex_);
  decodedUpTo_ = positioned_ ? lastOut_ : -1;
  if (outcome != Outcome::Got) {
    if (IsOutOfMemoryReason(why) || bufferFailed_)
      error = OutOfMemoryReason("while decoding frame " + std::to_string(index) + " of " + name_);
    else
      error = "frame " + std::to_string(index) + " of " + name_ + " could not be decoded" +
              (why.empty() ? "" : ": " + why);
    return nullptr;
  }
  if (width_ && (frame->width != width_ || frame->height != height_)) {
    error = "frame " + std::to_string(index) + " of " + name_ + " changes size to " +
            std::to_string(frame->width) + "x" + std::to_string(frame->height);
    return nullptr;
  }
  cache_.Insert(index, frame);
  return frame;
}

void VideoFootage::NoteRequest(int32_t index) {
  const int32_t step = index - lastRequest_;
  // The same frame again, or one a little behind (render threads finish out of order):
  // the reading goes on as it was.
  if (lastRequest_ >= 0 && step <= 0 && step >= -kForwardSlack) return;
  const bool inOrder = lastRequest_ >= 0 && step > 0 && step <= kForwardSlack;
  lastRequest_ = index;
  if (!inOrder) {
    aheadGoal_ = -1;
    return;
  }
  // The frames decoded ahead must fit besides the one in use and the one before it.
  const int32_t ahead = std::min(kReadAheadFrames, cache_.MaximumCapacity() - 2);
  if (ahead <= 0) return;
  cache_.KeepAtLeast(ahead + 2);
  if (!ahead_.joinable()) {
    try {
      ahead_ = std::thread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
      return;  // no thread to spare: requests decode for themselves, as without reading ahead
    }
  }
  aheadGoal_ = std::min(index + ahead, FrameCount() - 1);
  cacheChanged_.notify_all();
}

void VideoFootage::ReadAhead() {
  std::unique_lock lock(cacheMutex_);
  while (!stopping_) {
    if (waitingForDecoder_ > 0 || decodedUpTo_ < 0 || decodedUpTo_ >= aheadGoal_) {
      aheadBusy_ = false;
      cacheChanged_.notify_all();
      cacheChanged_.wait(lock);
      continue;
    }
    aheadBusy_ = true;
    lock.unlock();
    bool decoded = false;
    try {
      std::lock_guard decoder(decoderMutex_);
      decoded = DecodeNextAhead();
    } catch (...) {
      // Out of memory: reading ahead is only a help, the requests still decode themselves.
    }
    lock.lock();
    // A frame that cannot be decoded is left to the request for it, which reports why.
    if (!decoded) aheadGoal_ = -1;
    cacheChanged_.notify_all();
  }
}

bool VideoFootage::DecodeNextAhead() {
  if (!positioned_ || draining_ || lastOut_ < 0 || lastOut_ + 1 >= FrameCount()) return false;
  const int32_t next = lastOut_ + 1;
  std::shared_ptr<DecodedFrame> frame;
  {
    std::lock_guard lock(cacheMutex_);
    frame = cache_.TakeSpare();
  }
  std::string why;
  const Outcome outcome = DecodeForwardTo(next, *frame, why);
  std::lock_guard lock(cacheMutex_);
  decodedUpTo_ = positioned_ ? lastOut_ : -1;
  if (outcome == Outcome::Failed) return false;
  const bool sameSize = !width_ || (frame->width == width_ && frame->height == height_);
  if (outcome == Outcome::Got && sameSize && !cache_.Contains(next)) cache_.Insert(next, std::move(frame), true);
  return lastOut_ >= next;
}

}  // namespace velmo
