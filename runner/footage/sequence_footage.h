// Footage made of numbered image files, or of one still image.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "file_footage.h"
#include "frame_cache.h"
#include "image_sequence.h"
#include "open_footage.h"

namespace velmo {

// Each frame is its own file, so frames decode independently and in parallel; only the cache
// is shared under a lock.
class SequenceFootage : public FileFootage {
 public:
  // Opens the files of `pattern` from its first number to its last. Every number in between
  // must be present: a gap is an error at open that names the first missing file.
  static std::unique_ptr<Footage> OpenSequence(const std::string& path,
                                               const FootageOptions& options, std::string& error);
  // One image file as one-frame footage.
  static std::unique_ptr<Footage> OpenStill(const std::string& path, const FootageOptions& options,
                                            std::string& error);

  int32_t FrameCount() const override { return count_; }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

 private:
  SequenceFootage(const FootageOptions& options) : cache_(options.cacheFrames, options.cacheBytes) {}
  // Reads the first file to learn the size and kind of every frame.
  bool ReadFirst(std::string& error);
  std::string PathOf(int32_t index) const;

  SequencePattern pattern_;
  bool still_ = false;
  int64_t first_ = 0;
  int32_t count_ = 0;
  std::mutex mutex_;
  FrameCache cache_;
};

}  // namespace velmo
