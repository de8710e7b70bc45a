#include "render/inbetween.h"

#include <atomic>
#include <cmath>
#include <span>
#include <string>

#include "engine/inbetween_engine.h"
#include "host/globals.h"
#include "host/log.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kSuccessLines = 20;
constexpr int32_t kFailureLines = 5;

// One pair per depth: 8 bpc, 16 bpc, 32-bit float.
std::atomic<int32_t> aiSuccessLogCount[3];
std::atomic<int32_t> aiFailureLogCount[3];

// Red, green and blue of every pixel scaled to 0..1 and gamma-encoded when the working
// space is linear; alpha is not used.
template <class Depth>
std::vector<float> NetworkInput(const PixelList<Depth>& pixels, float g) {
  std::vector<float> out(pixels.size() * 3);
  for (size_t k = 0; k < pixels.size(); ++k) {
    const float rgb[3] = {ChannelValue(pixels[k].red), ChannelValue(pixels[k].green),
                          ChannelValue(pixels[k].blue)};
    for (int c = 0; c < 3; ++c) {
      float x = rgb[c] * Depth::kChannelScale;
      if (g > 1.0f && x > 0.0f) x = std::pow(x, 1.0f / g);
      out[3 * k + size_t(c)] = x;
    }
  }
  return out;
}

}  // namespace

template <class Depth>
InbetweenImage MakeInbetween(const RenderPlan& plan, const FrameChoice& s,
                             const PixelList<Depth>& A, const PixelList<Depth>& B, int32_t W,
                             int32_t H) {
  if (plan.inbetweenMode != int32_t(InbetweenMode::AiInterpolation)) return {};
  if (!EngineReady()) return {};
  const float g = analysisGamma.load();
  const std::string key = InbetweenKey(plan.source.itemId, s.drawingA, s.drawingB, s.t, W, H,
                                       int32_t(Depth::kWorldType), g);
  if (InbetweenImage cached = inbetweenCache.FindInbetween(key)) return cached;

  const std::vector<float> a = NetworkInput<Depth>(A, g);
  const std::vector<float> b = NetworkInput<Depth>(B, g);
  auto result = std::make_shared<std::vector<float>>(size_t(W) * size_t(H) * 3);
  const uint32_t start = platform::TickCount();
  std::string message;
  if (!Interpolate(a, b, W, H, s.t, *result, message)) {
    if (aiFailureLogCount[Depth::kIndex].fetch_add(1) < kFailureLines) {
      LogLine("AI in-between failed (%s): frame blend instead", message.c_str());
    }
    return {};
  }
  if (g > 1.0f) {
    for (float& x : *result) {
      if (x > 0.0f) x = std::pow(x, g);
    }
  }
  InbetweenImage image = std::move(result);
  inbetweenCache.StoreInbetween(key, image);
  if (aiSuccessLogCount[Depth::kIndex].fetch_add(1) < kSuccessLines) {
    LogLine("AI in-between %ld -> %ld at %.2f, %dx%d: %lu ms", long(s.drawingA), long(s.drawingB),
            double(s.t), int(W), int(H), static_cast<unsigned long>(platform::TickCount() - start));
  }
  return image;
}

template InbetweenImage MakeInbetween<Depth8>(const RenderPlan&, const FrameChoice&,
                                              const PixelList<Depth8>&, const PixelList<Depth8>&,
                                              int32_t, int32_t);
template InbetweenImage MakeInbetween<Depth16>(const RenderPlan&, const FrameChoice&,
                                               const PixelList<Depth16>&,
                                               const PixelList<Depth16>&, int32_t, int32_t);
template InbetweenImage MakeInbetween<Depth32>(const RenderPlan&, const FrameChoice&,
                                               const PixelList<Depth32>&,
                                               const PixelList<Depth32>&, int32_t, int32_t);
