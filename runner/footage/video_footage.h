// Footage read from a video file, with frame-exact random access by index.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av_handles.h"
#include "frame_cache.h"
#include "open_footage.h"
#include "picture_convert.h"

namespace velmo {

// At open the packets of the video stream are read once without decoding: their timestamps
// give the exact frame count and the presentation order, whatever the container says.
// A request decodes forward from the decoder's position when that is nearer than the key
// frame before the request, else seeks to that key frame and decodes forward. One lock
// guards the decoder; the decoder itself runs on its own threads.
class VideoFootage : public Footage {
 public:
  static std::unique_ptr<Footage> Open(const std::string& path, const FootageOptions& options,
                                       std::string& error);

  int32_t FrameCount() const override { return int32_t(framePts_.size()); }
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  Rational FrameRate() const override { return rate_; }
  bool HasAlpha() const override { return hasAlpha_; }
  bool IsFloat() const override { return isFloat_; }
  std::string Name() const override { return name_; }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

 private:
  // A packet of the stream, in decoding order.
  struct Packet {
    int64_t pts;
    int64_t dts;
    bool key;
  };
  enum class Outcome { Got, Missed, Failed };

  explicit VideoFootage(const FootageOptions& options)
      : converter_(options.threads), cache_(options.cacheFrames, options.cacheBytes), threads_(options.threads) {}
  bool OpenStream(const std::string& path, std::string& error);
  bool ScanPackets(std::string& error);
  void BuildFrameTable();
  bool ReadFirstFrame(std::string& error);

  // Seeks to key packet `keyOrdinal` (an index into keys_), or to the start when -1.
  bool SeekTo(int keyOrdinal, std::string& error);
  // Decodes forward until frame `index` comes out (Got, converted into `out`), a later frame
  // comes out or the stream ends (Missed), or reading fails (Failed).
  Outcome DecodeForwardTo(int32_t index, DecodedFrame& out, std::string& error);
  // Keeps the decoded picture of frame `index`, passed over on the way to another, when that
  // costs no conversion.
  void KeepPassing(int32_t index);
  // The frame index of a decoded picture, or -1 when it is not one of the counted frames.
  int32_t IndexOf(const AVFrame& picture);

  std::string name_;
  av::Input input_;
  av::Codec codec_;
  av::Packet packet_ = av::MakePacket();
  av::Frame picture_ = av::MakeFrame();
  int stream_ = -1;
  int32_t width_ = 0, height_ = 0;
  bool hasAlpha_ = false, isFloat_ = false;
  Rational rate_;

  std::vector<Packet> packets_;      // decoding order
  std::vector<int64_t> framePts_;    // presentation order: frame index -> pts
  std::vector<int32_t> keys_;        // decoding positions of key packets
  std::vector<int32_t> frameKey_;    // frame index -> ordinal in keys_ to seek to
  std::vector<int32_t> keyFrameIndex_;  // ordinal in keys_ -> frame index of that key frame
  // Without usable timestamps frames are counted from the start of the file instead.
  bool counted_ = false;

  std::mutex mutex_;
  PictureConverter converter_;
  FrameCache cache_;
  int threads_;
  bool positioned_ = false;  // the decoder is at a known place after a seek
  bool draining_ = false;    // the end of the stream was sent to the decoder
  int32_t lastOut_ = -1;     // index of the last picture the decoder gave since the seek
  int32_t outputs_ = 0;      // pictures given since the seek (for counted_ footage)
};

}  // namespace velmo
