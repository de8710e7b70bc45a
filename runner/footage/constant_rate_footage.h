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

class ConstantRateFootage : public Footage {
 public:
  // `shown`: for each tick, the frame of `inner` on screen then (not empty).
  ConstantRateFootage(std::shared_ptr<Footage> inner, Rational rate, std::vector<int32_t> shown)
      : inner_(std::move(inner)), rate_(rate), shown_(std::move(shown)) {}

  int32_t FrameCount() const override { return int32_t(shown_.size()); }
  int32_t Width() const override { return inner_->Width(); }
  int32_t Height() const override { return inner_->Height(); }
  Rational FrameRate() const override { return rate_; }
  bool HasAlpha() const override { return inner_->HasAlpha(); }
  bool IsFloat() const override { return inner_->IsFloat(); }
  std::string Name() const override { return inner_->Name(); }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

 private:
  std::shared_ptr<Footage> inner_;
  Rational rate_;
  std::vector<int32_t> shown_;
};

}  // namespace velmo
