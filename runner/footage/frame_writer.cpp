#include "frame_writer.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "audio_transfer.h"
#include "ffmpeg_log.h"
#include "image_sequence.h"
#include "output_file.h"
#include "picture_convert.h"
#include "writer_pixels.h"

namespace velmo {

namespace {

// The matrix frames are converted with: the source's, or BT.709 when it declares none.
int MatrixFor(const WriterOptions& o) {
  return o.colour.matrix == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709
                                                  : ColourMatrixFor(o.colour.matrix, o.width, o.height);
}

bool IsRgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// Full range only where the source is and the codec can say so; ProRes is studio range.
bool FullRange(const OutputFormat& f, const WriterOptions& o) {
  return o.colour.range == AVCOL_RANGE_JPEG && !IsRgb(f.pixels) && f.proresProfile < 0;
}

// The colour the source declares, carried into the video: for YUV what the frames were
// converted with (BT.709 where the source says nothing, as H.264 always was), for RGB only
// what the source declares.
void TagColour(AVCodecContext& codec, const OutputFormat& f, const WriterOptions& o) {
  const ColourTags& c = o.colour;
  if (IsRgb(f.pixels)) {
    codec.color_primaries = c.primaries;
    codec.color_trc = c.transfer;
    if (c.primaries != AVCOL_PRI_UNSPECIFIED || c.transfer != AVCOL_TRC_UNSPECIFIED) codec.colorspace = AVCOL_SPC_RGB;
    return;
  }
  const int matrix = MatrixFor(o);
  codec.colorspace = c.matrix != AVCOL_SPC_UNSPECIFIED ? c.matrix : AVCOL_SPC_BT709;
  // A matrix the conversion cannot apply was converted by the nearest it can.
  if (ColourMatrixFor(codec.colorspace, o.width, o.height) != matrix) codec.colorspace = AVCOL_SPC_BT709;
  codec.color_primaries = c.primaries != AVCOL_PRI_UNSPECIFIED ? c.primaries : AVCOL_PRI_BT709;
  codec.color_trc = c.transfer != AVCOL_TRC_UNSPECIFIED ? c.transfer : AVCOL_TRC_BT709;
  codec.color_range = FullRange(f, o) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // Our own conversion sites chroma on even columns (and between rows for 4:2:0).
  if (!f.swscaleYuv && f.pixels != AV_PIX_FMT_YUV420P) codec.chroma_sample_location = AVCHROMA_LOC_LEFT;
}

// Opens an encoder for frames of the options' size and rate on `threads` threads (0: one per
// processor); null with the libav code in `ret`.
av::Codec OpenEncoderOn(const AVCodec* encoder, int threads, const OutputFormat& f, const WriterOptions& o,
                        bool globalHeader, int& ret) {
  av::Codec codec(avcodec_alloc_context3(encoder));
  if (!codec) {
    ret = AVERROR(ENOMEM);
    return nullptr;
  }
  codec->width = o.width;
  codec->height = o.height;
  codec->pix_fmt = f.pixels;
  codec->time_base = AVRational{int(o.rate.den), int(o.rate.num)};
  codec->framerate = AVRational{int(o.rate.num), int(o.rate.den)};
  codec->thread_count = threads;
  if (globalHeader) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (f.video) {
    TagColour(*codec, f, o);
    if (o.sampleAspect.num > 0) codec->sample_aspect_ratio = o.sampleAspect;
  }
  if (f.x264 || f.x265) {
    if (f.qpZero)
      av_opt_set_int(codec->priv_data, "qp", 0, 0);
    else
      av_opt_set_double(codec->priv_data, "crf", o.crf, 0);
  }
  if (f.x265) {
    av_opt_set(codec->priv_data, "x265-params", "log-level=error", 0);
    // With a single thread FFmpeg 5.1's x265 wrapper hands out packets without decoding times,
    // which the MP4 and QuickTime writers refuse.
    codec->thread_count = 0;
  }
  if (f.proresProfile >= 0) {
    av_opt_set_int(codec->priv_data, "profile", f.proresProfile, 0);
    av_opt_set(codec->priv_data, "vendor", "apl0", 0);
  }
  if (f.encoder == "ffv1") {
    // Version 3 codes slices in parallel; FFmpeg 5.1 garbles it on frames of one or two rows.
    if (o.width >= 16 && o.height >= 16) {
      av_opt_set_int(codec.get(), "level", 3, 0);
      codec->thread_type = FF_THREAD_SLICE;
    }
  }
  if (f.encoder == "exr") av_opt_set(codec->priv_data, "compression", "zip16", 0);
  ret = avcodec_open2(codec.get(), encoder, nullptr);
  return ret < 0 ? nullptr : std::move(codec);
}

// Opens an encoder for frames of the options' size and rate.
av::Codec OpenEncoder(const OutputFormat& f, const WriterOptions& o, bool globalHeader, std::string& error) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(f.encoder.c_str());
  if (!encoder) {
    error = "this build has no " + f.encoder + " encoder";
    return nullptr;
  }
  // A still image is one packet out for one frame in: no frame threads, which would delay it.
  const int threads = f.video ? o.threads : 1;
  int ret = 0;
  av::Codec codec = OpenEncoderOn(encoder, threads, f, o, globalHeader, ret);
  // An encoder's threads (and x264's look-ahead with them) cost memory, which may have run out;
  // one thread does the same work. x265 keeps its own threads (above).
  const bool memory = ret == AVERROR(ENOMEM) || ret == AVERROR(EAGAIN) || ret == AVERROR_EXTERNAL;
  if (!codec && memory && threads != 1 && !f.x265) codec = OpenEncoderOn(encoder, 1, f, o, globalHeader, ret);
  if (!codec) {
    error = ret == AVERROR(ENOMEM) || ret == AVERROR(EAGAIN)
                ? "memory ran out while opening the " + f.encoder + " encoder (" + av::ErrorText(ret) + ")"
                : "cannot open the " + f.encoder + " encoder: " + av::ErrorText(ret);
    return nullptr;
  }
  return codec;
}

av::Frame MakePicture(const AVCodecContext& codec, std::string& error) {
  av::Frame picture = av::MakeFrame();
  if (picture) {
    picture->format = codec.pix_fmt;
    picture->width = codec.width;
    picture->height = codec.height;
    // Some encoders (ProRes) take the colour tags from each frame rather than the context.
    picture->color_primaries = codec.color_primaries;
    picture->color_trc = codec.color_trc;
    picture->colorspace = codec.colorspace;
    picture->color_range = codec.color_range;
    picture->chroma_location = codec.chroma_sample_location;
    picture->sample_aspect_ratio = codec.sample_aspect_ratio;
    if (av_frame_get_buffer(picture.get(), 0) >= 0) return picture;
  }
  error = "out of memory";
  return nullptr;
}

bool CheckTarget(const std::string& path, const WriterOptions& o, std::string& error) {
  return CheckOutputTarget(path, o.inputPath, o.overwrite, error);
}

// Whether a container is MP4 or QuickTime: FFmpeg writes a display matrix and metadata keys there.
bool IsMp4OrQuickTime(const AVOutputFormat& format) {
  const std::string name = format.name;
  return name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos;
}

// Turns a frame shown upright (`width` x `height`, 4 samples of `sampleBytes` per pixel) back
// into the picture that, turned `rotation` degrees clockwise, shows it; rows of `out` are
// tightly packed.
void TurnBack(const uint8_t* in, size_t rowBytes, int width, int height, int rotation, size_t sampleBytes,
              std::vector<uint8_t>& out) {
  const size_t pixel = 4 * sampleBytes;
  const bool quarter = rotation == 90 || rotation == 270;
  const int storedWidth = quarter ? height : width, storedHeight = quarter ? width : height;
  out.resize(size_t(storedWidth) * size_t(storedHeight) * pixel);
  for (int y = 0; y < storedHeight; ++y)
    for (int x = 0; x < storedWidth; ++x) {
      int ux = x, uy = y;
      if (rotation == 90) {
        ux = width - 1 - y;
        uy = x;
      } else if (rotation == 180) {
        ux = width - 1 - x;
        uy = height - 1 - y;
      } else if (rotation == 270) {
        ux = y;
        uy = height - 1 - x;
      }
      std::memcpy(out.data() + (size_t(y) * size_t(storedWidth) + size_t(x)) * pixel,
                  in + size_t(uy) * rowBytes + size_t(ux) * pixel, pixel);
    }
}

// A frame converted ahead of its turn (FrameWriter::Convert).
struct ConvertedPicture : FrameWriter::Picture {
  av::Frame frame;
};

// What both writers share: the encoder, the picture frames are converted into, the packet
// that comes out, and whether the writer still takes frames.
class EncodingWriter : public FrameWriter {
 public:
  int64_t FramesWritten() const override { return frames_; }

 protected:
  // Makes the picture and packet for the open encoder codec_, and the filler for its format.
  bool MakePictureAndFiller(const OutputFormat& f, const WriterOptions& o, std::string& error) {
    picture_ = MakePicture(*codec_, error);
    packet_ = av::MakePacket();
    if (!picture_ || !packet_) {
      error = "out of memory";
      return false;
    }
    makeFiller_ = [=] {
      return std::make_unique<PictureFiller>(o.width, o.height, o.depth, o.argb, f.pixels, MatrixFor(o),
                                             FullRange(f, o), f.swscaleYuv);
    };
    filler_ = makeFiller_();
    return true;
  }

  // A new picture of the encoder's format holding the frame; null with the reason when it
  // cannot be made. Thread-safe: each conversion takes a filler of its own.
  std::unique_ptr<ConvertedPicture> ConvertFrame(const void* rgba, size_t rowBytes, std::string& error) {
    auto converted = std::make_unique<ConvertedPicture>();
    converted->frame = MakePicture(*codec_, error);
    if (!converted->frame) return nullptr;
    std::unique_ptr<PictureFiller> filler;
    {
      std::lock_guard<std::mutex> lock(fillersMutex_);
      if (!spareFillers_.empty()) {
        filler = std::move(spareFillers_.back());
        spareFillers_.pop_back();
      }
    }
    if (!filler) filler = makeFiller_();
    const bool filled = filler->Fill(rgba, rowBytes, *converted->frame, error);
    std::lock_guard<std::mutex> lock(fillersMutex_);
    spareFillers_.push_back(std::move(filler));
    return filled ? std::move(converted) : nullptr;
  }

  // Converts one frame into the picture, numbered by the frames written so far; a null
  // `rgba` keeps the picture of the frame before. Returns the libav code when the picture
  // cannot be made writable (which keeps its pixels); a failed conversion, or nothing to
  // repeat, returns AVERROR(EINVAL) with its reason in `error`.
  int FillPicture(const void* rgba, size_t rowBytes, std::string& error) {
    if (!rgba && frames_ == 0) {
      error = "no frame was written before the one that repeats it";
      return AVERROR(EINVAL);
    }
    const int ret = av_frame_make_writable(picture_.get());
    if (ret < 0) return ret;
    if (rgba && !filler_->Fill(rgba, rowBytes, *picture_, error)) return AVERROR(EINVAL);
    picture_->pts = firstPts_ + frames_;
    return 0;
  }

  // A converted picture becomes the picture to encode (and to repeat after it).
  void TakePicture(ConvertedPicture& converted) {
    picture_ = std::move(converted.frame);
    picture_->pts = firstPts_ + frames_;
  }

  // False with the reason once the writer has finished or failed.
  bool TakesFrames(std::string& error) const {
    if (!failed_ && !finished_) return true;
    error = "the writer for " + path_ + (finished_ ? " is finished" : " has failed");
    return false;
  }

  std::string path_;
  av::Codec codec_;
  av::Frame picture_;
  av::Packet packet_;
  std::function<std::unique_ptr<PictureFiller>()> makeFiller_;
  std::unique_ptr<PictureFiller> filler_;  // the writer's own, for WriteFrame
  std::mutex fillersMutex_;
  std::vector<std::unique_ptr<PictureFiller>> spareFillers_;  // for Convert, on any thread
  int64_t frames_ = 0;
  int64_t firstPts_ = 0;
  bool failed_ = false, finished_ = false;
};

class VideoWriter : public EncodingWriter {
 public:
  ~VideoWriter() override {
    if (output_ && output_->pb) avio_closep(&output_->pb);
    // temp_ removes the unfinished file.
  }

  bool Open(const std::string& path, const OutputFormat& choice, const WriterOptions& o,
            std::string& error) {
    path_ = path;
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    AVFormatContext* raw = nullptr;
    if (!format || avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0) {
      error = "cannot write video to " + path;
      return false;
    }
    output_.reset(raw);
    WriterOptions stored = o;
    if (o.rotation != 0 && IsMp4OrQuickTime(*format)) {
      rotation_ = o.rotation;
      if (rotation_ == 90 || rotation_ == 270) std::swap(stored.width, stored.height);
      if (stored.sampleAspect.num > 0) stored.sampleAspect = av_inv_q(o.sampleAspect);
    }
    shown_ = o;
    codec_ = OpenEncoder(choice, stored, format->flags & AVFMT_GLOBALHEADER, error);
    if (!codec_) return false;
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec_.get()) < 0) {
      error = "out of memory";
      return false;
    }
    stream->time_base = codec_->time_base;
    stream->avg_frame_rate = codec_->framerate;
    stream->r_frame_rate = codec_->framerate;
    stream->sample_aspect_ratio = codec_->sample_aspect_ratio;
    // QuickTime and MP4 make a timecode track of it, Matroska a tag.
    if (!o.timecode.empty()) av_dict_set(&stream->metadata, "timecode", o.timecode.c_str(), 0);
    if (rotation_ != 0) {
      uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
      if (!matrix) {
        error = "out of memory";
        return false;
      }
      // The matrix that turns the picture clockwise for showing (FFmpeg's angle says how far
      // that turn takes it back).
      av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), double(rotation_));
    }
    stream_ = stream;
    rate_ = o.rate;
    if (o.audio) {
      audio_ = AudioTransfer::Open(*o.audio, *raw, error);
      if (!audio_) return false;
    }
    overwrite_ = o.overwrite;
    firstPts_ = o.firstPts;
    AVDictionary* muxerOptions = nullptr;
    for (const auto& [key, value] : o.tags) av_dict_set(&raw->metadata, key.c_str(), value.c_str(), 0);
    // MP4 and QuickTime keep only the tags they know, unless told to write them as keys.
    if (!o.tags.empty() && IsMp4OrQuickTime(*format)) av_dict_set(&muxerOptions, "movflags", "use_metadata_tags", 0);
    RemoveDeadPartials(path);
    if (!temp_.Create(path, error)) {
      av_dict_free(&muxerOptions);
      return false;
    }
    int ret = avio_open(&raw->pb, temp_.Path().c_str(), AVIO_FLAG_WRITE);
    if (ret >= 0) ret = avformat_write_header(raw, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (ret < 0) {
      error = "cannot write " + path + ": " + av::ErrorText(ret);
      return false;
    }
    return MakePictureAndFiller(choice, stored, error);
  }

  bool WriteFrame(const void* rgba, size_t rowBytes, std::string& error) override {
    if (!TakesFrames(error)) return false;
    if (rgba && rotation_ != 0) {
      rgba = TurnedBack(rgba, rowBytes, turned_);
      rowBytes = StoredRowBytes();
    }
    const int ret = FillPicture(rgba, rowBytes, error);
    if (ret < 0) return Fail(error, ret);
    return SendPicture(error);
  }

  std::unique_ptr<Picture> Convert(const void* rgba, size_t rowBytes, std::string& error) override {
    if (!rgba) return nullptr;
    std::vector<uint8_t> turned;
    if (rotation_ != 0) {
      rgba = TurnedBack(rgba, rowBytes, turned);
      rowBytes = StoredRowBytes();
    }
    return ConvertFrame(rgba, rowBytes, error);
  }

  bool WritePicture(std::unique_ptr<Picture> picture, std::string& error) override {
    if (!TakesFrames(error)) return false;
    TakePicture(dynamic_cast<ConvertedPicture&>(*picture));
    return SendPicture(error);
  }

  bool Finish(std::string& error) override {
    if (!TakesFrames(error)) return false;
    finished_ = true;
    int ret = avcodec_send_frame(codec_.get(), nullptr);
    if (ret < 0 || !Drain(error)) return Fail(error, ret);
    if (audio_ && !audio_->Finish(error)) return Fail(error, 0);
    ret = av_write_trailer(output_.get());
    if (ret >= 0) ret = avio_closep(&output_->pb);
    if (ret < 0) return Fail(error, ret);
    if (!temp_.Commit(overwrite_, error)) return Fail(error, 0);
    return true;
  }

 private:
  size_t SampleBytes() const { return shown_.depth == 8 ? 1 : shown_.depth == 16 ? 2 : 4; }
  // A frame as shown turned back into `out` as it is stored, rows StoredRowBytes() apart.
  const void* TurnedBack(const void* rgba, size_t rowBytes, std::vector<uint8_t>& out) const {
    TurnBack(static_cast<const uint8_t*>(rgba), rowBytes, shown_.width, shown_.height, rotation_, SampleBytes(), out);
    return out.data();
  }
  size_t StoredRowBytes() const { return size_t(codec_->width) * 4 * SampleBytes(); }

  // Encodes picture_ as the next frame, and the sound up to its end.
  bool SendPicture(std::string& error) {
    const int ret = avcodec_send_frame(codec_.get(), picture_.get());
    if (ret < 0 || !Drain(error)) return Fail(error, ret);
    ++frames_;
    if (audio_ && !audio_->WriteUpTo(double(frames_) * double(rate_.den) / double(rate_.num), error))
      return Fail(error, 0);
    return true;
  }

  // Moves every packet the encoder has ready into the file.
  bool Drain(std::string& error) {
    for (;;) {
      int ret = avcodec_receive_packet(codec_.get(), packet_.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
      if (ret < 0) {
        error = "encoding failed: " + av::ErrorText(ret);
        return false;
      }
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      ret = av_interleaved_write_frame(output_.get(), packet_.get());
      if (ret < 0) {
        error = "cannot write " + path_ + ": " + av::ErrorText(ret);
        return false;
      }
    }
  }

  bool Fail(std::string& error, int ret) {
    if (error.empty()) error = "cannot write " + path_ + ": " + av::ErrorText(ret);
    failed_ = true;
    if (output_ && output_->pb) avio_closep(&output_->pb);
    temp_.Discard();
    return false;
  }

  TempFile temp_;
  av::Output output_;
  AVStream* stream_ = nullptr;
  Rational rate_;
  WriterOptions shown_;          // the frames as they come in
  int32_t rotation_ = 0;         // the turn the stored pictures are shown at
  std::vector<uint8_t> turned_;  // a frame turned back for storing
  std::unique_ptr<AudioTransfer> audio_;  // before output_ in destruction: it writes into it
  bool overwrite_ = false;
};

// Numbered image files, or one image file when `pattern` is empty.
class ImageWriter : public EncodingWriter {
 public:
  bool Open(const std::string& path, std::optional<SequencePattern> pattern,
            const OutputFormat& choice, const WriterOptions& o, std::string& error) {
    path_ = path;
    pattern_ = std::move(pattern);
    options_ = o;
    codec_ = OpenEncoder(choice, o, false, error);
    if (!codec_) return false;
    return MakePictureAndFiller(choice, o, error);
  }

  bool WriteFrame(const void* rgba, size_t rowBytes, std::string& error) override {
    if (!TakesFrames(error)) return false;
    if (!pattern_ && frames_ == 1) {
      error = path_ + " holds a single image; use a numbered pattern for more frames";
      return false;
    }
    const std::string file = pattern_ ? pattern_->PathOf(options_.firstNumber + frames_) : path_;
    // A name found free at open that is taken now was taken during the run: the rename that
    // never replaces tells it apart from this run's own file.
    const bool checkedFree = frames_ < options_.frameCount;
    if (!CheckOutputTarget(file, options_.inputPath, options_.overwrite || checkedFree, error) ||
        !Encode(rgba, rowBytes, file, error)) {
      failed_ = true;
      return false;
    }
    ++frames_;
    return true;
  }

  bool Finish(std::string& error) override {
    if (failed_) {
      error = "the writer for " + path_ + " has failed";
      return false;
    }
    finished_ = true;
    return !pattern_ || frames_ == 0 || SyncFolderOf(pattern_->PathOf(options_.firstNumber), error);
  }

 private:
  // A file this writer put in place, known by its identity so that a file put there since
  // by someone else is never taken for it.
  struct WrittenFile {
    std::string path;
    dev_t device;
    ino_t inode;
  };

  // Each image is encoded on its own (the encoders here are intra-only), so that each file
  // is complete by itself.
  bool Encode(const void* rgba, size_t rowBytes, const std::string& file, std::string& error) {
    int ret = FillPicture(rgba, rowBytes, error);
    if (ret < 0) {
      if (error.empty()) error = "out of memory";
      return false;
    }
    ret = avcodec_send_frame(codec_.get(), picture_.get());
    if (ret >= 0) ret = avcodec_receive_packet(codec_.get(), packet_.get());
    if (ret < 0) {
      error = "cannot encode " + file + ": " + av::ErrorText(ret);
      return false;
    }
    TempFile temp;
    const bool written = temp.Create(file, error) && temp.Write(packet_->data, size_t(packet_->size), error);
    av_packet_unref(packet_.get());
    if (!written) return false;
    // Only a run that may not replace files can lose its place to another.
    struct stat st {};
    const bool remembered = !options_.overwrite && stat(temp.Path().c_str(), &st) == 0;
    // The folder is synced once, when the sequence is finished.
    if (!temp.Commit(options_.overwrite, error, !pattern_)) {
      if (temp.TargetAppeared()) RemoveWrittenFiles();
      return false;
    }
    if (remembered) written_.push_back({file, st.st_dev, st.st_ino});
    return true;
  }

  // Another run writes the same sequence: what this run wrote goes, so that the sequence is
  // never a mixture of two runs.
  void RemoveWrittenFiles() {
    for (const WrittenFile& f : written_) {
      struct stat st {};
      if (lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode) {
        unlink(f.path.c_str());
      }
    }
    written_.clear();
  }

  std::optional<SequencePattern> pattern_;
  WriterOptions options_;
  std::vector<WrittenFile> written_;
};

// Every file the writer will make, checked before the first is written, so that a refusal
// never comes halfway through: its folder must take files, a single image file takes one
// frame, and no name may be the input or in the way.
bool CheckImageTargets(const std::string& path, const std::optional<SequencePattern>& pattern,
                       const WriterOptions& o, std::string& error) {
  if (!pattern && o.frameCount > 1) {
    error = path + " holds a single image, and the output has " + std::to_string(o.frameCount) +
            " frames; use a numbered pattern such as name_%04d." + LowerExtension(path);
    return false;
  }
  if (pattern) {
    for (int64_t n = 0; n < o.frameCount; ++n) {
      if (!CheckTarget(pattern->PathOf(o.firstNumber + n), o, error)) return false;
    }
  } else if (!CheckTarget(path, o, error)) {
    return false;
  }
  const std::string first = pattern ? pattern->PathOf(o.firstNumber) : path;
  TempFile probe;
  return probe.Create(first, error);
}

bool CheckOptions(const WriterOptions& o, std::string& error) {
  if (o.width <= 0 || o.height <= 0 || o.width > 32768 || o.height > 32768) {
    error = "output size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
            " is not usable";
    return false;
  }
  if (o.depth != 8 && o.depth != 16 && o.depth != 32) {
    error = "frame depth must be 8, 16 or 32 bits";
    return false;
  }
  if (o.rate.num <= 0 || o.rate.den <= 0 || o.rate.num > INT32_MAX || o.rate.den > INT32_MAX) {
    error = "output frame rate must be a positive fraction";
    return false;
  }
  if (o.crf < 0 || o.crf > 51) {
    error = "crf must be between 0 and 51";
    return false;
  }
  if (o.firstNumber < 0) {
    error = "the first file number cannot be negative";
    return false;
  }
  if (o.frameCount < 0) {
    error = "the frame count cannot be negative";
    return false;
  }
  return true;
}

}  // namespace

bool FrameWriter::WritePicture(std::unique_ptr<Picture>, std::string& error) {
  error = "this writer takes frames only as they are";
  return false;
}

bool IsVideoOutput(const std::string& path) {
  return !IsSequencePattern(path) && IsVideoExtension(LowerExtension(path));
}

OutputRequest OutputRequestFor(const std::string& path, const WriterOptions& o) {
  OutputRequest q;
  q.codec = o.codec;
  q.pixFmt = o.pixFmt;
  q.depth = o.depth;
  q.lossless = o.lossless;
  q.sourceAlpha = o.alpha;
  q.width = o.width;
  q.height = o.height;
  const AVOutputFormat* format = IsVideoOutput(path) ? av_guess_format(nullptr, path.c_str(), nullptr) : nullptr;
  if ((o.rotation == 90 || o.rotation == 270) && format && IsMp4OrQuickTime(*format)) std::swap(q.width, q.height);
  return q;
}

std::unique_ptr<FrameWriter> OpenFrameWriter(const std::string& path, const WriterOptions& options,
                                             std::string& error) {
  QuietFfmpegLog();
  if (!CheckOptions(options, error)) return nullptr;
  std::optional<SequencePattern> pattern;
  if (IsSequencePattern(path)) {
    pattern = ParseSequencePattern(path, error);
    if (!pattern) return nullptr;
  }
  const std::string ext = LowerExtension(path);
  const bool video = !pattern && IsVideoExtension(ext);
  if (video && !CheckTarget(path, options, error)) return nullptr;
  const std::optional<OutputFormat> format = ChooseOutputFormat(path, OutputRequestFor(path, options), error);
  if (!format) return nullptr;
  if (video) {
    auto writer = std::make_unique<VideoWriter>();
    if (!writer->Open(path, *format, options, error)) return nullptr;
    return writer;
  }
  if (pattern && options.inputPath == path) {
    error = "refusing to write over the input " + path;
    return nullptr;
  }
  if (!CheckImageTargets(path, pattern, options, error)) return nullptr;
  RemoveDeadPartials(path);
  auto writer = std::make_unique<ImageWriter>();
  if (!writer->Open(path, std::move(pattern), *format, options, error)) return nullptr;
  return writer;
}

}  // namespace velmo
