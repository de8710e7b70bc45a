// In-betweens made by dense optical flow between two drawings, without a network: the motion
// of the pair both ways, estimated once, and the picture at any phase made from it.
//
// A picture type P, as the estimation and the synthesis read a drawing:
//   int32_t Width() const, Height() const;
//   void Row(int32_t y, float* rgb) const;             // the 3 * Width() values of row y
//   void Rgb(int32_t x, int32_t y, float* rgb) const;  // one pixel inside the picture
// giving red, green and blue, gamma-encoded, 0..1 (float footage may lie beyond). Both calls
// may come from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace speed {

// The motion of one drawing pair, both ways, at the resolution the estimation chose; what
// every in-between of the pair is made from. Immutable once made.
struct FlowPair {
  int32_t width = 0;   // the pictures' size
  int32_t height = 0;
  // The fields' size (the working size, at most the pictures' size); a field pixel spans
  // width / fieldWidth by height / fieldHeight picture pixels.
  int32_t fieldWidth = 0;
  int32_t fieldHeight = 0;
  // Per field pixel of one picture: where it lies in the other (in field pixels); how
  // consistent the match is (1: the other picture's flow leads back to it, or the colours at
  // both ends agree; 0: it misses by more than a pixel, or leaves the frame); how much its colour differs there (sum over red,
  // green and blue of the absolute difference at the working size); and, for a pixel the way
  // back misses, whether that is explained (1) by something consistent covering it in the
  // other picture or by leaving the frame, rather than by a flow that is wrong (0); and the
  // share of unexplained mismatch among the moving pixels around it (0..1): where much of a
  // moving part fails to match, none of its motion is to be trusted far.
  struct Side {
    std::vector<float> u, v;
    std::vector<float> consistency;
    std::vector<float> residual;
    std::vector<float> explained;
    std::vector<float> regionalMismatch;
  };
  Side forward;   // a -> b
  Side backward;  // b -> a
  // Bytes held, as a cache counts them.
  size_t Bytes() const;
};

using SharedFlowPair = std::shared_ptr<const FlowPair>;

// The flow pair of drawings a and b (same size). Deterministic: the same fields at any
// worker count and vector level.
template <class Picture>
FlowPair EstimateFlowPair(const Picture& a, const Picture& b);

// The in-between of a and b at phase t in (0, 1), from their flow pair: Width() x Height() x 3
// floats, red, green, blue, gamma-encoded as the pictures are, into out.
template <class Picture>
void SynthesizeInbetween(const Picture& a, const Picture& b, const FlowPair& flows, float t,
                         float* out);

}  // namespace speed

#include "flow/flow_inbetween_impl.h"
