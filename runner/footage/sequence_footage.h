// Footage made of numbered image files, or of one still image.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "frame_cache.h"
#include "image_sequence.h"
#include "open_footage.h"

namespace velmo {

// Each frame is its own file, so frames decode independently and in parallel; only the cache
// is shared under a lock.
class SequenceFootage : public Footage {
 public:
  // Opens the files of `pattern` from its first number to its last. Every number in between
  // must be present: a gap is an error at open that names the first missing file.
  static std::unique_ptr<Footage> OpenSequence(const std::string& path,
                                               const FootageOptions& options, std::string& error);
  // One image file as one-frame footage.
  static std::unique_ptr<Footage> OpenStill(const std::string& path, const FootageOptions& options,
                                            std::string& error);

  int32_t FrameCount() const override { return count_; }
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  Rational FrameRate() const override { return rate_; }
  bool HasAlpha() const override { return hasAlpha_; }
  bool IsFloat() const override { return isFloat_; }
  std::string Name() const override { return name_; }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

 private:
  SequenceFootage(const FootageOptions& options) : cache_(options.cacheFrames, options.cacheBytes) {}
  // Reads the first file to learn the size and kind of every frame.
  bool ReadFirst(std::string& error);
  std::string PathOf(int32_t index) const;

  std::string name_;
  SequencePattern pattern_;
  bool still_ = false;
  int64_t first_ = 0;
  int32_t count_ = 0;
  int32_t width_ = 0, height_ = 0;
  bool hasAlpha_ = false, isFloat_ = false;
  Rational rate_;
  std::mutex mutex_;
  FrameCache cache_;
};

}  // namespace velmo
