// The flow pair of two pictures already brought to the working size: the features the flow
// compares, the flows both ways and what each pixel's match is worth.
#pragma once

#include <cstdint>

#include "flow/dense_flow.h"
#include "flow/flow_image.h"

namespace speed {

struct FlowPair;  // flow/flow_inbetween.h

struct FlowPairSettings {
  int32_t workingLongest = 480;  // longest side of the working size
  bool colourFeatures = true;    // compare chroma as well as luma (edges of equal luma are common)
  float chromaWeight = 0.5f;     // scale of the chroma differences against luma
  float mismatchLow = 0.5f;   // forward-backward distance (field pixels) still fully consistent
  float mismatchHigh = 1.5f;  // ... and from which the pixel counts as hidden on the other side
  float sameColourLow = 0.03f;   // colour difference at the match (sum of |RGB|) that counts
  float sameColourHigh = 0.12f;  // as consistent whatever the way back, fading out to here
  float regionRadius = 0.04f;    // radius of the regional mismatch, in working longest sides
  DenseFlowSettings flow;
};

// The working size of a picture of width x height.
void WorkingSize(int32_t width, int32_t height, const FlowPairSettings& settings, int32_t& fieldWidth,
                 int32_t& fieldHeight);

// The pair of two RGB working images (0..1) of pictures of width x height.
FlowPair MakeFlowPair(const FlowImage& a, const FlowImage& b, int32_t width, int32_t height,
                      const FlowPairSettings& settings);

}  // namespace speed
