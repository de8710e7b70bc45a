#include "render/inbetween.h"

#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "render/encoded_picture.h"
#include "render/flow_inbetween.h"

namespace speed {

namespace {

// Red, green and blue of every pixel scaled to 0..1 and gamma-encoded when the working
// space is linear; alpha is not used. Read row by row as the network packs its tensors, a
// moved drawing's rows made as they are read.
template <class Depth>
ImageRows NetworkInput(const MovedDrawing<Depth>& drawing, int32_t W, float g) {
  return [&drawing, W, g](int32_t y, float* out) {
    std::vector<typename Depth::Pixel> scratch(drawing.Moved() ? size_t(W) : 0);
    const typename Depth::Pixel* row = drawing.Row(y, scratch.data());
    for (int32_t x = 0; x < W; ++x) {
      const float rgb[3] = {ChannelValue(row[x].red), ChannelValue(row[x].green),
                            ChannelValue(row[x].blue)};
      for (int c = 0; c < 3; ++c) {
        out[3 * size_t(x) + size_t(c)] = EncodedChannel(rgb[c], Depth::kChannelScale, g);
      }
    }
  };
}

// Counts one answered request; verbose runs log the counts so far.
void CountRequest(InbetweenLogLimits& limits, LogSink& log, bool served, bool made) {
  InbetweenCounts& c = limits.counts;
  const uint64_t requests = ++c.requests;
  const uint64_t hits = served ? ++c.served : c.served.load();
  const uint64_t runs = made ? ++c.made : c.made.load();
  if (limits.logCounts) {
    Log(log, "in-between cache: served %llu of %llu requests, made %llu",
        static_cast<unsigned long long>(hits), static_cast<unsigned long long>(requests),
        static_cast<unsigned long long>(runs));
  }
}

// The network's in-between, from the cache or made and stored; empty when the run failed.
template <class Depth>
InbetweenImage NetworkInbetween(const RenderPlan& plan, const FrameChoice& s,
                                const MovedDrawing<Depth>& A, const MovedDrawing<Depth>& B,
                                int32_t W, int32_t H, InbetweenServices& services,
                                int32_t cameraFrame) {
  const float g = plan.gamma;
  const std::string key = InbetweenKey(plan.source.itemId, plan.analysisGeneration, s.drawingA,
                                       s.drawingB, s.t, W, H, int32_t(Depth::kWorldType), g, cameraFrame);
  if (InbetweenImage cached = services.cache.FindInbetween(key)) {
    CountRequest(services.logLimits, services.log, true, false);
    return cached;
  }

  // One in-between is made at a time, as the network makes one at a time on every core (see
  // engine/run_policy.h): a second render thread waits here rather than start a run of its
  // own, and a request for the same in-between finds it made.
  const std::lock_guard<std::mutex> making(services.cache.makingLock);
  if (InbetweenImage cached = services.cache.FindInbetween(key)) {
    CountRequest(services.logLimits, services.log, true, false);
    return cached;
  }
  auto result = std::make_shared<std::vector<float>>();
  const uint32_t start = platform::TickCount();
  std::string message;
  if (!services.interpolator.Interpolate(NetworkInput<Depth>(A, W, g), NetworkInput<Depth>(B, W, g),
                                         W, H, s.t, *result, message)) {
    if (services.logLimits.failures[Depth::kIndex].Allow()) {
      Log(services.log, "AI in-between failed (%s): optical flow instead", message.c_str());
    }
    CountRequest(services.logLimits, services.log, false, false);
    return {};
  }
  if (g > 1.0f) {
    for (float& x : *result) {
      if (x > 0.0f) x = std::pow(x, g);
    }
  }
  InbetweenImage image = std::move(result);
  services.cache.StoreInbetween(key, image);
  CountRequest(services.logLimits, services.log, false, true);
  if (services.logLimits.successes[Depth::kIndex].Allow()) {
    Log(services.log, "AI in-between %ld -> %ld at %.2f, %dx%d: %lu ms", long(s.drawingA),
        long(s.drawingB), double(s.t), int(W), int(H),
        static_cast<unsigned long>(platform::TickCount() - start));
  }
  return image;
}

}  // namespace

template <class Depth>
InbetweenImage MakeInbetween(const RenderPlan& plan, const FrameChoice& s,
                             const FramePixels<Depth>& A, const FramePixels<Depth>& B, int32_t W,
                             int32_t H, InbetweenServices& services, int32_t cameraFrame) {
  return MakeInbetween<Depth>(plan, s, MovedDrawing<Depth>(A), MovedDrawing<Depth>(B), W, H, services, cameraFrame);
}

template <class Depth>
InbetweenImage MakeInbetween(const RenderPlan& plan, const FrameChoice& s,
                             const MovedDrawing<Depth>& A, const MovedDrawing<Depth>& B, int32_t W,
                             int32_t H, InbetweenServices& services, int32_t cameraFrame) {
  const InbetweenMode mode = InbetweenMode(plan.inbetweenMode);
  if (mode != InbetweenMode::AiInterpolation && mode != InbetweenMode::OpticalFlow) return {};
  if (mode == InbetweenMode::AiInterpolation && services.interpolator.Ready()) {
    if (InbetweenImage image = NetworkInbetween<Depth>(plan, s, A, B, W, H, services, cameraFrame)) {
      return image;
    }
  }
  FlowServices flow{services.flows, services.log, services.logLimits.flowEstimates};
  return MakeFlowInbetween<Depth>(plan, s, A, B, W, H, flow, cameraFrame);
}

#define VELMO_MAKE_INBETWEEN(D)                                                                \
  template InbetweenImage MakeInbetween<D>(const RenderPlan&, const FrameChoice&,            \
                                           const FramePixels<D>&, const FramePixels<D>&,      \
                                           int32_t, int32_t, InbetweenServices&, int32_t); \
  template InbetweenImage MakeInbetween<D>(const RenderPlan&, const FrameChoice&,            \
                                           const MovedDrawing<D>&, const MovedDrawing<D>&,    \
                                           int32_t, int32_t, InbetweenServices&, int32_t);
VELMO_MAKE_INBETWEEN(Depth8)
VELMO_MAKE_INBETWEEN(Depth16)
VELMO_MAKE_INBETWEEN(Depth32)

}  // namespace speed
