/*
 * Reduces float images by averaging. MakeAreaTaps only tabulates weights, which the caller applies
 * along each axis, while HalveImage averages pixels directly, each output row written by its own
 * index alone. WorkingScale gives the divisor for both sides of a picture.
 */
#include "flow/flow_image.h"

#include <algorithm>
#include <cmath>

#include "flow/flow_tasks.h"

namespace speed {

AreaTaps MakeAreaTaps(int32_t from, int32_t to) {
  AreaTaps taps;
  taps.first.resize(size_t(to));
  taps.offset.resize(size_t(to));
  taps.count.resize(size_t(to));
  // Exact interval ends in units of 1 / to input samples, so that no rounding leaks weight.
  for (int32_t i = 0; i < to; ++i) {
    // 64 bits, since the product of two sizes can pass the 32-bit range.
    const int64_t begin = int64_t(i) * from;        // in input samples times `to`
    const int64_t end = int64_t(i + 1) * from;
    const int32_t s0 = int32_t(begin / to);
    const int32_t s1 = int32_t((end + to - 1) / to);  // one past the last touched sample
    taps.first[size_t(i)] = s0;
    taps.offset[size_t(i)] = int32_t(taps.weights.size());
    taps.count[size_t(i)] = s1 - s0;
    for (int32_t s = s0; s < s1; ++s) {
      // The overlap of sample s with the output's interval: for 5 to 2, output 0 covers 0..5 and
      // weighs 2/5, 2/5, 1/5; output 1 starts again at the shared sample 2.
      const int64_t lo = std::max<int64_t>(begin, int64_t(s) * to);
      const int64_t hi = std::min<int64_t>(end, int64_t(s + 1) * to);
      taps.weights.push_back(float(double(hi - lo) / double(from)));
    }
  }
  return taps;
}

float WorkingScale(int32_t width, int32_t height, int32_t longest) {
  const int32_t side = std::max(width, height);
  // Small pictures are never enlarged; 1920 x 1080 with longest 480 gives 4.
  if (side <= longest) return 1.0f;
  return float(side) / float(longest);
}

FlowImage HalveImage(const FlowImage& image) {
  const int32_t w = (image.width + 1) / 2, h = (image.height + 1) / 2;
  FlowImage half(w, h, image.channels);
  RunTasks(h, image.PlaneSize(), [&](int32_t y) {
    const int32_t y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
    for (int32_t c = 0; c < image.channels; ++c) {
      const float* r0 = image.Plane(c) + size_t(y0) * size_t(image.width);
      const float* r1 = image.Plane(c) + size_t(y1) * size_t(image.width);
      float* out = half.Plane(c) + size_t(y) * size_t(w);
      for (int32_t x = 0; x < w; ++x) {
        // At width 5, output 2 reads column 4 twice, so its weights still sum to 1.
        const int32_t x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
        out[x] = ((r0[x0] + r0[x1]) + (r1[x0] + r1[x1])) * 0.25f;
      }
    }
  });
  return half;
}

}  // namespace speed
