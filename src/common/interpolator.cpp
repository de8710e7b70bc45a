/*
 * Wraps an in-memory RGB image as a row reader that only views the floats, which must outlive it.
 */
#include "common/interpolator.h"

#include <algorithm>

namespace speed {

ImageRows RowsOf(std::span<const float> image, int32_t width) {
  return [image, width](int32_t y, float* row) {
    const size_t rowFloats = size_t(width) * 3;
    std::copy_n(image.data() + size_t(y) * rowFloats, rowFloats, row);
  };
}

}  // namespace speed
