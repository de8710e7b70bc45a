// TEMPORARY: blend in place of the flow until the estimation lands (wiring only).
#pragma once
#include "flow/flow_inbetween.h"
namespace speed {
template <class Picture>
FlowPair EstimateFlowPair(const Picture& a, const Picture&) {
  FlowPair p;
  p.width = a.Width();
  p.height = a.Height();
  return p;
}
template <class Picture>
void SynthesizeInbetween(const Picture& a, const Picture& b, const FlowPair&, float t, float* out) {
  std::vector<float> ra(3 * size_t(a.Width())), rb(ra.size());
  for (int32_t y = 0; y < a.Height(); ++y) {
    a.Row(y, ra.data());
    b.Row(y, rb.data());
    for (size_t i = 0; i < ra.size(); ++i) out[size_t(y) * ra.size() + i] = ra[i] + (rb[i] - ra[i]) * t;
  }
}
}  // namespace speed
