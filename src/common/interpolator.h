// What makes an AI in-between: the engine in the effect, a stand-in in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace speed {

// An interleaved RGB image of the call's width x height (0..1), read row by row: the call
// (y, row) writes the 3 * width values of row y into row. It may be called from several
// threads at once, and more than once for a row. Reading rows as they are needed spares
// a whole copy of each image beside the network's tensors.
using ImageRows = std::function<void(int32_t y, float* row)>;

// The rows of an image held in memory, width pixels to a row.
ImageRows RowsOf(std::span<const float> image, int32_t width);

class Interpolator {
 public:
  virtual ~Interpolator() = default;

  // True when in-betweens can be made; the first call may start the network (callers wait).
  virtual bool Ready() = 0;

  // Runs the network once on two width x height images at phase t and puts the in-between
  // into output, resized to width x height x 3 once the network has run (so that it is not
  // held beside the network's inputs). False, with message saying why, when it could not.
  virtual bool Interpolate(const ImageRows& imageA, const ImageRows& imageB, int32_t width,
                           int32_t height, float t, std::vector<float>& output,
                           std::string& message) = 0;
};

}  // namespace speed
