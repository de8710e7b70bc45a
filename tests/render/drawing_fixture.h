// The drawing routine of one depth called directly with a plan made by the test, over
// footage made in memory; and the source frames as the host renders them, to compare with.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/pixel_traits.h"
#include "render/smart_render.h"
#include "support/effect_host.h"
#include "support/footage.h"

using namespace speed;

namespace testing_support {

constexpr int32_t kLevelsWidth = 64, kLevelsHeight = 36;

// 16-bit value of an 8-bit level: 257 x c converts back to exactly c.
constexpr uint16_t Level8(int c) { return uint16_t(c * 257); }

// Frames 0 and 1 flat at 8-bit levels 100 and 200 and opaque; frames 2 to 5 differ in every
// channel of every pixel, alpha included, so that together they cover every 8-bit value.
inline std::shared_ptr<velmo::MemoryFootage> LevelsFootage() {
  return MakeFootage(6, kLevelsWidth, kLevelsHeight, {24, 1},
                     [](int32_t i, int32_t x, int32_t y, uint16_t* p) {
                       if (i < 2) {
                         p[0] = p[1] = p[2] = Level8(i == 0 ? 100 : 200);
                         p[3] = 65535;
                         return;
                       }
                       for (uint32_t c = 0; c < 4; ++c) {
                         const uint32_t h = uint32_t(i) * 7919u + uint32_t(x) * 4099u +
                                            uint32_t(y) * 613u + c * 25013u;
                         p[c] = uint16_t((h * 2654435761u) >> 16);
                       }
                     });
}

class DrawingTest : public EffectHostTest {
 protected:
  void SetUp() override {
    EffectHostTest::SetUp();
    footage = LevelsFootage();
    UseFootage(footage);
    Set(InBetweens, double(InbetweenMode::FrameBlend));
  }

  // Draws `choices` with the depth variant of `type` into an output whose pixel (0, 0) shows
  // source pixel (left, top) of `outputRect`; the output starts filled with 0x5A bytes.
  std::unique_ptr<velmo::HostWorld> Draw(AEGP_WorldType type, std::vector<FrameChoice> choices,
                                         bool* drawn,
                                         PF_LRect outputRect = {0, 0, kLevelsWidth, kLevelsHeight},
                                         InbetweenMode mode = InbetweenMode::FrameBlend) {
    velmo::FrameRequest frame;
    frame.depth = type;
    velmo::Host::ScopedCall call(host, TimeAt(0), &frame);
    RenderPlan plan;
    EXPECT_TRUE(DescribeSource(state, call.in(), plan.source));
    plan.gamma = state.analysisGamma.load();
    plan.choices = std::move(choices);
    plan.hasChoices = true;
    plan.inbetweenMode = int32_t(mode);
    plan.outputRect = outputRect;
    auto out = std::make_unique<velmo::HostWorld>(type, outputRect.right - outputRect.left,
                                                  outputRect.bottom - outputRect.top);
    std::memset(out->base(), 0x5A, size_t(out->rowBytes()) * size_t(out->height()));
    PF_EffectWorld& world = out->Effect();
    DrawServices services = Drawing();
    switch (type) {
      case AEGP_WorldType_32: *drawn = DrawOutputFrame<Depth32>(services, call.in(), plan, world); break;
      case AEGP_WorldType_16: *drawn = DrawOutputFrame<Depth16>(services, call.in(), plan, world); break;
      default: *drawn = DrawOutputFrame<Depth8>(services, call.in(), plan, world); break;
    }
    return out;
  }

  // Source frame f as the host renders it at full size.
  std::shared_ptr<velmo::HostWorld> Source(int32_t f, AEGP_WorldType type) {
    std::string error;
    auto world = host.project().Render(1, (f + 0.25) / 24.0, type, 1, error);
    EXPECT_NE(world, nullptr) << error;
    return world;
  }

  std::shared_ptr<velmo::MemoryFootage> footage;
};

}  // namespace testing_support
