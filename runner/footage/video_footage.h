// Footage read from a video file, with frame-exact random access by index.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av_handles.h"
#include "file_footage.h"
#include "frame_cache.h"
#include "frame_timing.h"
#include "open_footage.h"
#include "picture_convert.h"

namespace velmo {

// At open the packets of the video stream are read once without decoding: their timestamps
// give the exact frame count and the presentation order, whatever the container says.
// A request decodes forward from the decoder's position when that is nearer than the key
// frame before the request, else seeks to that key frame and decodes forward. One lock
// guards the decoder, another the cache; the decoder itself runs on its own threads.
// Requests that come in order (each a little after the last) start a read-ahead thread that
// keeps decoding a few frames past the latest request, so that the decoder goes on working
// while the caller uses the frame it got.
class VideoFootage : public FileFootage {
 public:
  static std::unique_ptr<VideoFootage> Open(const std::string& path, const FootageOptions& options,
                                            std::string& error);
  ~VideoFootage() override;

  int32_t FrameCount() const override { return int32_t(framePts_.size()); }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

  // Where the frames fall in time (no times when they are counted in order), and what the
  // container declares of the stream.
  FrameTiming Timing() const;
  // The turn clockwise (0, 90, 180 or 270 degrees) that the stream asks its pictures to be
  // shown at.
  int32_t DisplayRotation() const;

 private:
  // A packet of the stream, in decoding order.
  struct Packet {
    int64_t pts;
    int64_t dts;
    bool key;
  };
  enum class Outcome { Got, Missed, Failed };

  // The decoder's picture allocator, which notes that memory ran out: decoders report that
  // as a damaged packet.
  static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
  static std::unique_ptr<VideoFootage> OpenOrThrow(const std::string& path, const FootageOptions& options,
                                                   std::string& error);
  // Ends a decoding that memory ran out for: Failed, with the reason.
  static Outcome OutOfMemory(std::string& error) {
    error = OutOfMemoryReason("while decoding");
    return Outcome::Failed;
  }

  explicit VideoFootage(const FootageOptions& options)
      : converter_(options.threads), threads_(options.threads), cache_(options.cacheFrames, options.cacheBytes) {}
  // Opens the file and its decoder; with `probe` the container's streams are first probed by
  // decoding (avformat_find_stream_info), else only where its header leaves out what reading
  // uses.
  bool OpenStream(const std::string& path, bool probe, std::string& error);
  // Reads the stream's packets; sets needsProbe_ when they lack timestamps and the stream was
  // not probed, for the presentation order then depends on what the probe learns.
  bool ScanPackets(std::string& error);
  // Moves contentEnd_ to where packet `p` (of any stream) ends.
  void NoteContentEnd(const AVPacket& p);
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
  // Decodes frame `index` into a cached frame, with the decoder locked: forward when that is
  // near, else from a key frame. Returns null with `error` when it cannot be decoded.
  std::shared_ptr<const DecodedFrame> Decode(int32_t index, std::string& error);
  // Under cacheMutex_: records a request and moves the read-ahead's goal.
  void NoteRequest(int32_t index);
  // The read-ahead thread's loop, and one step of it with the decoder locked: decodes the
  // frame after the decoder's position into the cache; false when that is not possible.
  void ReadAhead();
  bool DecodeNextAhead();
  // The frame index of a decoded picture, or -1 when it is not one of the counted frames.
  int32_t IndexOf(const AVFrame& picture);

  bool probed_ = false;
  bool needsProbe_ = false;
  av::Input input_;
  av::Codec codec_;
  av::Packet packet_ = av::MakePacket();
  av::Frame picture_ = av::MakeFrame();
  int stream_ = -1;

  std::vector<Packet> packets_;      // decoding order
  std::vector<int64_t> framePts_;    // presentation order: frame index -> pts
  std::vector<int32_t> keys_;        // decoding positions of key packets
  std::vector<int32_t> frameKey_;    // frame index -> ordinal in keys_ to seek to
  std::vector<int32_t> keyFrameIndex_;  // ordinal in keys_ -> frame index of that key frame
  int64_t packetsRead_ = 0;  // packets of the stream, those marked to discard included
  int64_t endPts_ = INT64_MIN;  // the latest end (time plus duration) of a packet
  // The latest end of a packet of any stream, in the video's time base, when the scan read them
  // all (INT64_MIN otherwise).
  int64_t contentEnd_ = INT64_MIN;
  // Without usable timestamps frames are counted from the start of the file instead.
  bool counted_ = false;

  // Guarded by decoderMutex_: the decoder, its position and the converter.
  std::mutex decoderMutex_;
  PictureConverter converter_;
  int threads_;
  bool positioned_ = false;  // the decoder is at a known place after a seek
  bool draining_ = false;    // the end of the stream was sent to the decoder
  int32_t lastOut_ = -1;     // index of the last picture the decoder gave since the seek
  int32_t outputs_ = 0;      // pictures given since the seek (for counted_ footage)
  // The decoder could not have a picture's memory during the current decoding (set from its
  // threads).
  std::atomic<bool> bufferFailed_{false};

  // Guarded by cacheMutex_, taken after decoderMutex_ when both are held.
  std::mutex cacheMutex_;
  std::condition_variable cacheChanged_;  // a frame arrived or the read-ahead's state changed
  FrameCache cache_;
  int32_t lastRequest_ = -1;
  int32_t decodedUpTo_ = -1;  // lastOut_ as of the latest decode, -1 when not positioned
  int32_t aheadGoal_ = -1;    // the read-ahead decodes up to this frame
  bool aheadBusy_ = false;    // the read-ahead is on its way to aheadGoal_
  int waitingForDecoder_ = 0;  // requests waiting to decode themselves: the read-ahead yields
  bool stopping_ = false;
  std::thread ahead_;
};

}  // namespace velmo
