// What makes an AI in-between: the engine in the effect, a stand-in in tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace speed {

class Interpolator {
 public:
  virtual ~Interpolator() = default;

  // True when in-betweens can be made; the first call may start the network (callers wait).
  virtual bool Ready() = 0;

  // Runs the network once on two width x height interleaved RGB images (0..1) at phase t
  // and writes the in-between into output (same size). False, with message saying why,
  // when it could not.
  virtual bool Interpolate(std::span<const float> imageA, std::span<const float> imageB,
                           int32_t width, int32_t height, float t, std::span<float> output,
                           std::string& message) = 0;
};

}  // namespace speed
