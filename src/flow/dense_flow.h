// Dense optical flow between two pictures, both ways, coarse to fine: patches found by inverse
// search on a pyramid, made dense by averaging the patches over each pixel, then smoothed by a
// few steps of variational refinement that keeps edges.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/flow_image.h"

namespace speed {

// A displacement per pixel, in pixels of the field: pixel (x, y) of the first picture shows
// what lies at (x + u, y + v) in the second.
struct FlowField {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> u;
  std::vector<float> v;

  FlowField() = default;
  FlowField(int32_t w, int32_t h) : width(w), height(h), u(size_t(w) * size_t(h), 0.0f), v(size_t(w) * size_t(h), 0.0f) {}
};

// How the flow is searched; sizes in pixels of the level they apply to.
struct DenseFlowSettings {
  int32_t patchSize = 12;         // side of the square patches of the inverse search
  int32_t patchStride = 6;        // distance between patches
  int32_t searchIterations = 8;   // Gauss-Newton steps per patch
  int32_t coarsestSide = 24;      // the pyramid stops before its shorter side falls below this
  int32_t coarsestRadius = 4;     // whole-pixel search radius around zero at the coarsest level
  int32_t finestLevel = 0;        // 0: the flow is searched at the full working size
  int32_t searchChannels = 3;     // feature channels the patches compare (the first ones)
  bool meanNormalised = false;    // patches compared up to a constant offset (drawings keep their colours)
  int32_t refineOuter = 2;        // variational refinement: linearisations per level
  int32_t refineInner = 5;        // relaxation sweeps per linearisation
  float smoothness = 2.0f;        // weight of the flow's gradient against the data
  float edgeScale = 12.0f;        // feature difference (0..255) that halves the smoothing across an edge
};

// The flows a -> b and b -> a of two feature images of one size (values about 0..255).
// Deterministic at any worker count.
void EstimateDenseFlows(FlowImage a, FlowImage b, const DenseFlowSettings& settings, FlowField& ab,
                        FlowField& ba);

// The field resampled to another size, displacements scaled with it.
FlowField ResizeFlow(const FlowField& flow, int32_t width, int32_t height);

}  // namespace speed
