// The motion at one phase t between the two pictures of a flow pair, at the working size:
// where each pixel of the in-between comes from in a and in b, how much each side counts,
// and how much of the plain blend replaces it where the motion is not to be trusted.
#pragma once

#include <cstdint>
#include <vector>


namespace speed {

struct FlowPair;  // flow/flow_inbetween.h

struct SynthesisSettings {
  float residualLow = 0.15f;  // colour difference at the match (sum of |RGB|) fully trusted
  float residualHigh = 0.6f;  // ... and from which the plain blend takes over
  int32_t holePasses = 16;    // hole filling reaches this many field pixels
  // Regional mismatch (flow_inbetween.h) from which the blend starts to take a share of a
  // moving part, the mismatch at which it takes its largest share, and that share.
  float regionLow = 0.04f;
  float regionHigh = 0.15f;
  float regionShare = 0.5f;
  // Where the two pictures, each moved to phase t, still disagree (mean over a field pixel of
  // the sum of |RGB| differences at full size), the motion does not explain the change: up to
  // disagreementShare of the blend hedges against it.
  float disagreementLow = 0.1f;
  float disagreementHigh = 0.5f;
  float disagreementShare = 0.0f;
};

// Per field pixel, kChannels values: displacement to a (x, y) and to b (x, y) in field
// pixels; the share of b's sample in the moved pictures' mix (0: a's sample alone, 1: b's
// alone); the share of the plain blend in the result.
struct TimeField {
  static constexpr int32_t kChannels = 6;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> values;
};

TimeField MakeTimeField(const FlowPair& pair, float t, const SynthesisSettings& settings);

// Raises the blend's share where the moved pictures disagree; disagreement holds one value per
// field pixel, negative where a side is not sampled.
void HedgeTimeField(TimeField& field, const std::vector<float>& disagreement, const SynthesisSettings& settings);

}  // namespace speed
