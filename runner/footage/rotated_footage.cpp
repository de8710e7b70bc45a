/*
 * Turns decoded pictures by a quarter, a half or three quarters of a turn and hands them out as
 * footage frames. A request tries the cache of turned pictures first, then the inner footage,
 * whose picture goes through TurnFrame to one pixel loop shared by both sample types. The mutex
 * covers only the cache steps, so fetching and turning run unlocked.
 */
#include "rotated_footage.h"

#include <vector>

namespace velmo {

namespace {

// Turns w x h pixels of four samples each; `out` holds h x w pixels for a quarter turn.
template <typename Sample>
void Turn(const Sample* in, int32_t w, int32_t h, int32_t clockwise, Sample* out) {
  const size_t width = size_t(w), height = size_t(h);
  for (size_t y = 0; y < height; ++y) {
    const Sample* row = in + y * width * 4;
    for (size_t x = 0; x < width; ++x) {
      // In a 3x2 picture, pixel (0, 0) goes to index 1 at 90 degrees (top right of the 2x3
      // result), 4 at 270 (bottom left) and 5 at 180.
      size_t to;
      if (clockwise == 90) {
        to = x * height + (height - 1 - y);  // row x, column h - 1 - y of the turned picture
      } else if (clockwise == 270) {
        to = (width - 1 - x) * height + y;
      } else {
        to = (height - 1 - y) * width + (width - 1 - x);
      }
      std::copy(row + x * 4, row + x * 4 + 4, out + to * 4);
    }
  }
}

}  // namespace

void TurnFrame(const DecodedFrame& in, int32_t clockwise, DecodedFrame& out) {
  const bool quarter = clockwise == 90 || clockwise == 270;
  out.width = quarter ? in.height : in.width;
  out.height = quarter ? in.width : in.height;
  out.isFloat = in.isFloat;
  // A reused `out` may still hold planar data, and a set `planar` tells readers such as the check
  // below not to use rgba16.
  out.planar.reset();
  const size_t samples = size_t(in.width) * size_t(in.height) * 4;
  if (in.isFloat) {
    out.rgba16.clear();
    out.rgbaF.resize(samples);
    Turn(in.rgbaF.data(), in.width, in.height, clockwise, out.rgbaF.data());
    return;
  }
  out.rgbaF.clear();
  out.rgba16.resize(samples);
  if (!in.planar) {
    Turn(in.rgba16.data(), in.width, in.height, clockwise, out.rgba16.data());
    return;
  }
  // Turn needs four interleaved samples per pixel.
  const std::vector<uint16_t> unpacked = in.Rgba16();
  Turn(unpacked.data(), in.width, in.height, clockwise, out.rgba16.data());
}

RotatedFootage::RotatedFootage(std::shared_ptr<Footage> inner, int32_t clockwise)
    : FootageLayer(std::move(inner)), clockwise_(clockwise), quarter_(clockwise == 90 || clockwise == 270) {}

std::shared_ptr<const DecodedFrame> RotatedFootage::Frame(int32_t index, std::string& error) {
  std::shared_ptr<DecodedFrame> turned;
  {
    std::lock_guard lock(mutex_);
    if (auto cached = cache_.Find(index)) return cached;
    turned = cache_.TakeSpare();
  }
  std::shared_ptr<const DecodedFrame> frame = inner_->Frame(index, error);
  if (!frame) return nullptr;
  TurnFrame(*frame, clockwise_, *turned);
  std::lock_guard lock(mutex_);
  cache_.Insert(index, turned);
  return turned;
}

}  // namespace velmo
