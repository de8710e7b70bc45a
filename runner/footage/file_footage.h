// What footage read from files learns at open and reports unchanged: its name, size, rate
// and kind of pixels.
#pragma once

#include <cstdint>
#include <string>

#include "core/footage.h"

namespace velmo {

// The accessors of Footage that only report what the opening code found; the frame count and
// the frames themselves are each reader's own.
class FileFootage : public Footage {
 public:
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  Rational FrameRate() const override { return rate_; }
  bool HasAlpha() const override { return hasAlpha_; }
  bool IsFloat() const override { return isFloat_; }
  std::string Name() const override { return name_; }

 protected:
  // Set by the reader while it opens the footage, fixed afterwards.
  std::string name_;
  int32_t width_ = 0, height_ = 0;
  bool hasAlpha_ = false, isFloat_ = false;
  Rational rate_;
};

}  // namespace velmo
