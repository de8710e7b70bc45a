/*
 * Hands out frames that are already decoded in memory, sharing each by pointer rather than copying
 * pixels; an index outside the range or listed in broken_ yields null with a reason naming the
 * footage.
 */
#include "core/footage.h"

namespace velmo {

MemoryFootage::MemoryFootage(std::vector<std::shared_ptr<const DecodedFrame>> frames,
                             Rational rate, bool hasAlpha, std::string name)
    : frames_(std::move(frames)), rate_(rate), hasAlpha_(hasAlpha), name_(std::move(name)) {}

std::shared_ptr<const DecodedFrame> MemoryFootage::Frame(int32_t index, std::string& error) {
  if (index < 0 || index >= FrameCount()) {
    error = name_ + ": no frame " + std::to_string(index);
    return nullptr;
  }
  if (broken_.count(index)) {
    error = name_ + ": frame " + std::to_string(index) + " cannot be decoded";
    return nullptr;
  }
  return frames_[size_t(index)];
}

}  // namespace velmo
