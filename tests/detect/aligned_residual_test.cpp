#include "detect/aligned_residual.h"

#include <gtest/gtest.h>

#include <numeric>

#include "analysis/synthetic_thumbs.h"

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

}  // namespace
