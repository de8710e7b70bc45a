// A variable-rate clip read at one constant rate: frame k is the clip's frame on screen at tick
// k of that rate (FramesOnScreen), so that a frame held on screen longer is read more times and
// the clip keeps its real times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/footage.h"

namespace velmo {

class ConstantRateFootage : public FootageLayer {
 public:
  // `shown`: for each tick, the frame of `inner` on screen then (not empty).
  ConstantRateFootage(std::shared_ptr<Footage> inner, Rational rate, std::vector<int32_t> shown)
      : FootageLayer(std::move(inner)), rate_(rate), shown_(std::move(shown)) {}

  int32_t FrameCount() const override { return int32_t(shown_.size()); }
  Rational FrameRate() const override { return rate_; }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

 private:
  Rational rate_;
  std::vector<int32_t> shown_;
};

}  // namespace velmo
