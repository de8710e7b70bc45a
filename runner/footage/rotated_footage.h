// Footage shown turned, as a video's display matrix asks (a phone held upright records its
// pictures on their side): each picture is turned by a quarter, a half or three quarters of a
// turn clockwise, and a quarter turn swaps the width and the height. Everything that reads the
// footage, the effect's analysis included, then sees it the way it is meant to be seen.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/footage.h"
#include "frame_cache.h"

namespace velmo {

// Writes `in` turned `clockwise` degrees (90, 180 or 270) into `out`, as tightly packed 16-bit
// or float samples, whatever form `in` keeps them in.
void TurnFrame(const DecodedFrame& in, int32_t clockwise, DecodedFrame& out);

class RotatedFootage : public FootageLayer {
 public:
  // `clockwise`: 90, 180 or 270.
  RotatedFootage(std::shared_ptr<Footage> inner, int32_t clockwise);

  int32_t Width() const override { return quarter_ ? inner_->Height() : inner_->Width(); }
  int32_t Height() const override { return quarter_ ? inner_->Width() : inner_->Height(); }
  std::shared_ptr<const DecodedFrame> Frame(int32_t index, std::string& error) override;

 private:
  int32_t clockwise_;
  bool quarter_;
  // Turned frames, for the requests that come back to a frame (the analysis and the drawing
  // of the effect read each frame at least twice).
  std::mutex mutex_;
  FrameCache cache_{4, size_t(256) << 20};
};

}  // namespace velmo
