/*
 * Serves numbered image files, or a single still, as footage frames decoded on demand. Both
 * openers fill in the name, numbering and rate before calling ReadFirst, which needs them to find
 * and check the first picture. That picture fixes the size and sample type that Frame then demands
 * of every other file it decodes. Decoded pictures are shared through a cache guarded by the
 * mutex.
 */
#include "sequence_footage.h"

#include "image_file.h"

namespace velmo {

std::unique_ptr<Footage> SequenceFootage::OpenSequence(const std::string& path,
                                                       const FootageOptions& options,
                                                       std::string& error) {
  std::optional<SequencePattern> pattern = ParseSequencePattern(path, error);
  if (!pattern) return nullptr;
  const std::vector<int64_t> numbers = ListSequenceNumbers(*pattern);
  if (numbers.empty()) {
    error = "no files match the image sequence " + path;
    return nullptr;
  }
  // A negative firstNumber starts at the lowest number found: files 5 to 9 give five frames from
  // 5, while firstNumber 7 gives three.
  const int64_t first = options.firstNumber >= 0 ? options.firstNumber : numbers.front();
  const int64_t last = numbers.back();
  if (first > last) {
    error = "image sequence " + path + " has no file numbered " + std::to_string(first) +
            " or above";
    return nullptr;
  }
  // Checked before the count is narrowed to the 32-bit count_.
  if (last - first + 1 > INT32_MAX) {
    error = "image sequence " + path + " is too long";
    return nullptr;
  }
  // A gap would shift every later frame in time; refuse it up front.
  int64_t expected = first;
  // Relies on ascending numbers without repeats. With files 1, 2 and 4 the loop reaches 4 while
  // expecting 3 and names file 3; a requested first number that has no file is caught the same
  // way.
  for (int64_t n : numbers) {
    if (n < first) continue;
    if (n != expected) {
      error = "image sequence " + path + " is missing " + pattern->PathOf(expected);
      return nullptr;
    }
    ++expected;
  }
  std::unique_ptr<SequenceFootage> footage(new SequenceFootage(options));
  footage->name_ = path;
  footage->pattern_ = *pattern;
  footage->first_ = first;
  footage->count_ = int32_t(last - first + 1);
  footage->rate_ = options.inputFps;
  if (!footage->ReadFirst(error)) return nullptr;
  return footage;
}

std::unique_ptr<Footage> SequenceFootage::OpenStill(const std::string& path,
                                                    const FootageOptions& options,
                                                    std::string& error) {
  std::unique_ptr<SequenceFootage> footage(new SequenceFootage(options));
  footage->name_ = path;
  footage->still_ = true;
  footage->count_ = 1;
  footage->rate_ = options.inputFps;
  if (!footage->ReadFirst(error)) return nullptr;
  return footage;
}

std::string SequenceFootage::PathOf(int32_t index) const {
  // Frame 0 of a sequence starting at 5 is file 5; a still has no pattern, so its name is the
  // path.
  return still_ ? name_ : pattern_.PathOf(first_ + index);
}

bool SequenceFootage::ReadFirst(std::string& error) {
  if (rate_.num <= 0 || rate_.den <= 0) {
    error = "the frame rate of an image sequence must be positive";
    return false;
  }
  PictureConverter converter(1);
  std::shared_ptr<DecodedFrame> frame = std::make_shared<DecodedFrame>();
  AVPixelFormat format = AV_PIX_FMT_NONE;
  if (!DecodeImageFile(PathOf(0), converter, *frame, format, error)) return false;
  width_ = frame->width;
  height_ = frame->height;
  isFloat_ = frame->isFloat;
  hasAlpha_ = PixelFormatHasAlpha(format);
  // Comes last because the move empties `frame`. No lock is needed, as the openers have not yet
  // returned the object to anyone.
  cache_.Insert(0, std::move(frame));
  return true;
}

std::shared_ptr<const DecodedFrame> SequenceFootage::Frame(int32_t index, std::string& error) {
  if (index < 0 || index >= count_) {
    error = "frame " + std::to_string(index) + " is outside " + name_ + " (" +
            std::to_string(count_) + " frames)";
    return nullptr;
  }
  std::shared_ptr<DecodedFrame> frame;
  {
    std::lock_guard lock(mutex_);
    if (auto cached = cache_.Find(index)) return cached;
    // Taken under the lock because the cache is shared; the picture is then filled without it.
    frame = cache_.TakeSpare();
  }
  // Decoded outside the lock: files are independent.
  PictureConverter converter(1);
  AVPixelFormat format = AV_PIX_FMT_NONE;
  const std::string path = PathOf(index);
  if (!DecodeImageFile(path, converter, *frame, format, error)) return nullptr;
  // The size and sample type reported at opening must hold for every frame, so a differing picture
  // is refused before it can enter the cache.
  if (frame->width != width_ || frame->height != height_ || frame->isFloat != isFloat_) {
    error = path + " is " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
            (frame->isFloat ? " float" : "") + ", unlike the sequence's first frame (" +
            std::to_string(width_) + "x" + std::to_string(height_) + (isFloat_ ? " float" : "") +
            ")";
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  // Threads that missed the same index together each decode it and each arrive here.
  cache_.Insert(index, frame);
  return frame;
}

}  // namespace velmo
