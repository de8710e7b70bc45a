// Footage as the host core sees it: a sequence of decoded frames with a size and a rate.
// Implementations: FFmpeg files and image sequences (runner/footage/), and frames made in
// memory (tests, and builds without FFmpeg).
#pragma once

#include <algorithm>
#include <cstddef>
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

// Integer rows produced on demand from a picture kept as the decoder gave it, so that a
// frame costs its conversion only when a world is made from it, outside any footage lock,
// and never a full-size 16-bit copy. Implementations are immutable and thread-safe.
class PlanarPicture {
 public:
  virtual ~PlanarPicture() = default;
  // Writes rows [rowBegin, rowEnd) as 16-bit RGBA, width * 4 samples per row, from `out`.
  virtual void ConvertRows(int32_t rowBegin, int32_t rowEnd, uint16_t* out) const = 0;
  // Writes rows [rowBegin, rowEnd) as 8-bit ARGB, each 16-bit value v of ConvertRows rounded
  // once to round(v * 255 / 65535), width * 4 bytes per row; false when the picture has no
  // such path (the caller then rounds ConvertRows' values itself).
  virtual bool ConvertRowsArgb8(int32_t, int32_t, uint8_t*) const { return false; }
  // Sums ConvertRows' R, G and B values of rows [rowBegin, rowEnd) column by column into three
  // planes of width 32-bit sums each (R, then G, then B), for pictures whose alpha is opaque;
  // false when the picture has no such path.
  virtual bool SumRowPlanes(int32_t, int32_t, uint32_t*) const { return false; }
  // Memory the picture holds, for cache budgets.
  virtual size_t Bytes() const = 0;
};

// One decoded frame, row-major, channels in the order R, G, B, A.
// Integer footage is 16-bit (0..65535), either converted (rgba16, tightly packed) or kept
// planar and converted row by row on request; float footage (EXR) keeps its float values.
// Frames without alpha carry an opaque alpha (65535 or 1.0).
struct DecodedFrame {
  int32_t width = 0;
  int32_t height = 0;
  bool isFloat = false;
  std::vector<uint16_t> rgba16;  // width * height * 4 when !isFloat and !planar
  std::vector<float> rgbaF;      // width * height * 4 when isFloat
  std::shared_ptr<const PlanarPicture> planar;  // set instead of rgba16 for planar frames

  // Rows [rowBegin, rowEnd) of an integer frame as 16-bit RGBA into `out`.
  void Rows16(int32_t rowBegin, int32_t rowEnd, uint16_t* out) const {
    if (planar) {
      planar->ConvertRows(rowBegin, rowEnd, out);
      return;
    }
    const size_t rowSamples = size_t(width) * 4;
    std::copy(rgba16.data() + size_t(rowBegin) * rowSamples,
              rgba16.data() + size_t(rowEnd) * rowSamples, out);
  }
  // Row `y` of an integer frame: a pointer into rgba16, or the row converted into `scratch`
  // (width * 4 samples).
  const uint16_t* Row16(int32_t y, uint16_t* scratch) const {
    if (!planar) return rgba16.data() + size_t(y) * size_t(width) * 4;
    planar->ConvertRows(y, y + 1, scratch);
    return scratch;
  }
  // The whole integer frame as tightly packed 16-bit RGBA.
  std::vector<uint16_t> Rgba16() const {
    if (!planar) return rgba16;
    std::vector<uint16_t> all(size_t(width) * size_t(height) * 4);
    Rows16(0, height, all.data());
    return all;
  }
  // Memory the frame holds.
  size_t Bytes() const {
    return rgba16.size() * sizeof(uint16_t) + rgbaF.size() * sizeof(float) +
           (planar ? planar->Bytes() : 0);
  }
};

// A reason for a frame (or footage) that could not be had because memory ran out, which is
// no fault of the file: such a frame is not taken for damaged.
inline std::string OutOfMemoryReason(const std::string& doing) { return "memory ran out " + doing; }
inline bool IsOutOfMemoryReason(const std::string& why) {
  return why.rfind("memory ran out", 0) == 0 || why.rfind("out of memory", 0) == 0;
}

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

// Footage read through another: everything is the inner footage's unless a layer over it
// (stand-ins, turning, a constant rate) overrides it.
class FootageLayer : public Footage {
 public:
  explicit FootageLayer(std::shared_ptr<Footage> inner) : inner_(std::move(inner)) {}

  int32_t FrameCount() const override { return inner_->FrameCount(); }
  int32_t Width() const override { return inner_->Width(); }
  int32_t Height() const override { return inner_->Height(); }
  Rational FrameRate() const override { return inner_->FrameRate(); }
  bool HasAlpha() const override { return inner_->HasAlpha(); }
  bool IsFloat() const override { return inner_->IsFloat(); }
  std::string Name() const override { return inner_->Name(); }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override {
    return inner_->Frame(index, error);
  }

 protected:
  std::shared_ptr<Footage> inner_;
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
