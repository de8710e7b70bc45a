// Footage as the host core sees it: a sequence of decoded frames with a size and a rate.
// Implementations: FFmpeg files and image sequences (runner/footage/), and frames made in
// memory (tests, and builds without FFmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmo {

struct Rational {
  int64_t num = 0;
  int64_t den = 1;
  double value() const { return den ? double(num) / double(den) : 0.0; }
};

// One decoded frame, tightly packed, row-major, channels in the order R, G, B, A.
// Integer footage is 16-bit (0..65535); float footage (EXR) keeps its float values.
// Frames without alpha carry an opaque alpha (65535 or 1.0).
struct DecodedFrame {
  int32_t width = 0;
  int32_t height = 0;
  bool isFloat = false;
  std::vector<uint16_t> rgba16;  // width * height * 4 when !isFloat
  std::vector<float> rgbaF;      // width * height * 4 when isFloat
};

class Footage {
 public:
  virtual ~Footage() = default;

  virtual int32_t FrameCount() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // Frames per second as the stream declares it (or as given for image sequences).
  virtual Rational FrameRate() const = 0;
  virtual bool HasAlpha() const = 0;
  virtual bool IsFloat() const = 0;
  // A short description for messages, such as the file name.
  virtual std::string Name() const = 0;

  // Frame `index` (0-based, in presentation order), or null with a one-line reason when
  // that frame cannot be decoded. Safe to call from several threads at once.
  virtual std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) = 0;
};

// Frames made in memory; every frame must have the footage's size.
class MemoryFootage : public Footage {
 public:
  MemoryFootage(std::vector<std::shared_ptr<const DecodedFrame>> frames, Rational rate,
                bool hasAlpha = false, std::string name = "memory");

  int32_t FrameCount() const override { return int32_t(frames_.size()); }
  int32_t Width() const override { return frames_.empty() ? 0 : frames_[0]->width; }
  int32_t Height() const override { return frames_.empty() ? 0 : frames_[0]->height; }
  Rational FrameRate() const override { return rate_; }
  bool HasAlpha() const override { return hasAlpha_; }
  bool IsFloat() const override { return !frames_.empty() && frames_[0]->isFloat; }
  std::string Name() const override { return name_; }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

  // Makes frame `index` fail to decode (a corrupt frame in the middle of a file).
  void SetBrokenFrame(int32_t index) { broken_.insert(index); }

 private:
  std::vector<std::shared_ptr<const DecodedFrame>> frames_;
  Rational rate_;
  bool hasAlpha_;
  std::string name_;
  std::set<int32_t> broken_;
};

}  // namespace velmo
