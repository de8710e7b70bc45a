#include "constant_rate_footage.h"

namespace velmo {

std::shared_ptr<const DecodedFrame> ConstantRateFootage::Frame(int32_t index, std::string& error) {
  if (index < 0 || index >= FrameCount()) {
    error = "frame " + std::to_string(index) + " is outside " + Name() + " (" + std::to_string(FrameCount()) +
            " frames)";
    return nullptr;
  }
  // A frame that cannot be decoded is reported by its number in the file.
  return inner_->Frame(shown_[size_t(index)], error);
}

}  // namespace velmo
