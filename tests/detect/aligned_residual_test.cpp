#include "detect/aligned_residual.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

#include "analysis/synthetic_thumbs.h"
#include "reference_aligned_residual.h"

using namespace speed;

namespace {

double Total(const AlignedResidual& r) { return std::accumulate(r.blocks.begin(), r.blocks.end(), 0.0); }

// A layer fixed to the screen is explained unmoved whatever whole-pixel shift the pair is
// measured under: the same picture leaves nothing, and a moved picture measured under its own
// shift leaves nothing either; a change of exposure is fitted. (Under another pair's shift the
// exposure is fitted to the moved layer, so a brighter unmoved picture is not explained there.)
TEST(AlignedResidual, TheUnmovedLayerExplainsAPictureThatDidNotMove) {
  const GrayThumbnail still = synth::Textured(0, 0, 7);
  GrayThumbnail brighter(still.size());
  for (size_t i = 0; i < still.size(); ++i) brighter[i] = uint8_t(std::min(255, still[i] * 21 / 20));
  struct Case {
    const char* name;
    GrayThumbnail b;
    Shift shift;
  };
  const Case cases[] = {
      {"the same picture, no shift", still, {0, 0}},
      {"the same picture under another pair's shift", still, {-4, -4}},
      {"the same picture, brighter", brighter, {0, 0}},
      {"a pan under its own shift", synth::Textured(3, -2, 7), {3, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlignedResidual r = MeasureAlignedResidual(still, c.b, c.shift);
    ASSERT_EQ(r.blocks.size(), kResidualBlockCount);
    EXPECT_LT(Total(r), 0.5 * double(kGraySize)) << "under half a gray level a pixel";
  }
  // Another picture is not explained by either layer.
  const AlignedResidual other = MeasureAlignedResidual(still, synth::Textured(0, 0, 8), {-4, -4});
  EXPECT_GT(Total(other), 4.0 * double(kGraySize));
}

// Pairs of every kind the measure meets (still, exposure changes, whole and sub-pixel pans,
// zoom, a search bound's small overlap, a faint fade, a layer fixed to the screen, a changed
// drawing, noise the fit cannot settle, pictures that are no move of each other): the measure
// gives the bits of its literal transcription, at every vector level it runs at.
TEST(AlignedResidual, GivesTheBitsOfItsTranscription) {
  const auto noise = [](double x, double y, uint32_t seed) {
    return uint8_t(std::clamp(30.0 + 160.0 * synth::ValueNoise(x, y, 7, seed) + 40.0 * synth::ValueNoise(x, y, 2.5, seed + 3), 0.0, 255.0));
  };
  const auto moved = [&](double dx, double dy, double zoom, double gain, double offset, uint32_t seed = 4) {
    return synth::Gray([=](int32_t x, int32_t y) {
      const double cx = 0.5 * (kGrayWidth - 1), cy = 0.5 * (kGrayHeight - 1);
      const double u = cx + (x - cx) / zoom - dx, v = cy + (y - cy) / zoom - dy;
      return uint8_t(std::clamp(gain * noise(u, v, seed) + offset, 0.0, 255.0));
    });
  };
  const GrayThumbnail a = moved(0, 0, 1, 1, 0);
  GrayThumbnail drawn = moved(2.3, -1.6, 1, 1, 0);
  for (int32_t y = 60; y < 100; ++y)
    for (int32_t x = 140; x < 180; ++x) synth::At(drawn, x, y) = uint8_t(255 - synth::At(drawn, x, y));
  GrayThumbnail grainy = moved(1.4, 0.7, 1, 1, 0);
  std::mt19937 rng(11);
  for (uint8_t& v : grainy) v = uint8_t(std::clamp(int32_t(v) + int32_t(rng() % 41) - 20, 0, 255));
  // A character fixed to the screen over a background sliding by 3.4 pixels.
  const GrayThumbnail slideA = synth::Gray([&](int32_t x, int32_t y) {
    return x > 120 && x < 200 && y > 40 && y < 160 ? noise(x, y, 9) : noise(x, y, 5);
  });
  const GrayThumbnail slideB = synth::Gray([&](int32_t x, int32_t y) {
    return x > 120 && x < 200 && y > 40 && y < 160 ? noise(x, y, 9) : noise(x - 3.4, y, 5);
  });
  struct Case {
    const char* name;
    GrayThumbnail a, b;
    Shift shift;
  };
  const Case cases[] = {
      {"the same picture", a, a, {0, 0}},
      {"the same picture under another pair's shift", a, a, {-4, 3}},
      {"flicker", a, moved(0, 0, 1, 1.06, -3), {0, 0}},
      {"a whole-pixel pan", a, moved(3, -2, 1, 1, 0), {3, -2}},
      {"a sub-pixel pan", a, moved(0.4, -0.7, 1, 1, 0), {0, 0}},
      {"a pan with flicker", a, moved(5.6, 1.3, 1, 0.95, 4), {6, 1}},
      {"a zoom", a, moved(0, 0, 1.007, 1, 0), {0, 0}},
      {"a zoom and a pan", a, moved(-1.5, 2.2, 1.005, 1.02, 0), {-2, 2}},
      {"a pan at the search's bound", a, moved(-31.3, 17.8, 1, 1, 0), {-31, 18}},
      {"a faint fade", moved(0, 0, 1, 0.08, 8), moved(1.2, 0, 1, 0.05, 5), {1, 0}},
      {"a layer fixed to the screen", slideA, slideB, {3, 0}},
      {"the fixed layer's pair measured unmoved", slideA, slideB, {0, 0}},
      {"a changed drawing under a pan", a, drawn, {2, -2}},
      {"grain the fit cannot settle", a, grainy, {1, 1}},
      {"another picture", a, synth::Noise(5), {7, -9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlignedResidual want = reference::MeasureAlignedResidual(c.a, c.b, c.shift);
    const AlignedResidual got = MeasureAlignedResidual(c.a, c.b, c.shift);
    EXPECT_EQ(got.fitted, want.fitted);
    EXPECT_EQ(got.fit.shift, want.fit.shift);
    EXPECT_EQ(std::memcmp(got.fit.motion.data(), want.fit.motion.data(), sizeof(want.fit.motion)), 0);
    EXPECT_EQ(std::memcmp(&got.fit.gain, &want.fit.gain, sizeof(double)), 0) << got.fit.gain << " " << want.fit.gain;
    EXPECT_EQ(std::memcmp(&got.fit.offset, &want.fit.offset, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&got.unmoved, &want.unmoved, sizeof(double)), 0) << got.unmoved << " " << want.unmoved;
    EXPECT_EQ(std::memcmp(&got.cameraOnly, &want.cameraOnly, sizeof(double)), 0);
    ASSERT_EQ(got.blocks.size(), want.blocks.size());
    EXPECT_EQ(std::memcmp(got.blocks.data(), want.blocks.data(), want.blocks.size() * sizeof(float)), 0);
  }
}

}  // namespace
