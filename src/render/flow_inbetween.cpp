/*
 * Makes an in-between by reading both drawings as gamma-encoded pictures, getting their flows
 * through the cache, synthesizing the picture at the sample's phase and decoding it back to the
 * working space. Only the flows are cached; the image is made anew on each call. Estimation and
 * synthesis each register in the cache's busy counter, which sets how many workers a pass may use.
 */
#include "render/flow_inbetween.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "flow/flow_inbetween.h"
#include "flow/flow_tasks.h"
#include "platform/platform.h"
#include "render/encoded_picture.h"

namespace speed {

namespace {

// One flow pass among those running at once, on its share of the workers.
class BusyShare {
 public:
  // The count includes this pass: with 16 workers, the first gets 16 and a second starting
  // meanwhile gets 8, while the first keeps its 16. The floor of 1 covers more passes than
  // workers.
  explicit BusyShare(std::atomic<int32_t>& busy)
      : busy_(busy), budget_(std::max(int32_t(1), WorkerCount() / ++busy)) {}
  ~BusyShare() { --busy_; }
  // A copy would lower the counter twice for one increment.
  BusyShare(const BusyShare&) = delete;
  BusyShare& operator=(const BusyShare&) = delete;

 private:
  std::atomic<int32_t>& busy_;
  FlowWorkerBudget budget_;
};

// The flows of the pair: from the cache, or estimated and stored.
template <class Depth, class Picture>
SharedFlowPair FlowsOf(const RenderPlan& plan, const FrameChoice& s, const Picture& a, const Picture& b,
                       FlowServices& services, int32_t cameraFrame) {
  const std::string key = FlowKey(plan.source.itemId, plan.analysisGeneration, s.drawingA, s.drawingB,
                                  a.Width(), a.Height(), int32_t(Depth::kWorldType), plan.gamma, cameraFrame);
  // The captures by reference hold because FindOrMake calls this before it returns, on the same
  // thread.
  return services.cache.FindOrMake(key, [&] {
    // Taken inside the making, so a cache hit or a wait for another thread does not count as a
    // running pass. It ends with the lambda, before synthesis takes its own share.
    const BusyShare share(services.cache.busy);
    const uint32_t start = platform::TickCount();
    auto flows = std::make_shared<const FlowPair>(EstimateFlowPair(a, b));
    if (services.estimates && services.estimates[Depth::kIndex].Allow()) {
      Log(services.log, "optical flow %ld -> %ld, %dx%d: %lu ms", long(s.drawingA), long(s.drawingB),
          int(a.Width()), int(a.Height()), static_cast<unsigned long>(platform::TickCount() - start));
    }
    return SharedFlowPair(flows);
  });
}

// Back from the gamma-encoded values to the working space, as the network's answer is:
// values above 0 raised to g.
void DecodeGamma(std::vector<float>& image, int32_t W, int32_t H, float g) {
  // The same threshold as in EncodedChannel, so values that were never encoded are not decoded.
  // With g = 2, an input of 0.25 is read as 0.5 and comes back here as 0.25.
  if (!(g > 1.0f)) return;
  const size_t rowValues = 3 * size_t(W);
  RunFlowParallel(H, [&](int32_t y) {
    float* row = image.data() + size_t(y) * rowValues;
    for (size_t i = 0; i < rowValues; ++i) {
      // std::pow of a negative base with a fractional exponent gives NaN, so values at or below 0
      // stay as they are.
      if (row[i] > 0.0f) row[i] = std::pow(row[i], g);
    }
  });
}

template <class Depth, class Source>
InbetweenImage FlowInbetweenOf(const RenderPlan& plan, const FrameChoice& s, const Source& A, const Source& B,
                               int32_t W, int32_t H, FlowServices& services, int32_t cameraFrame) {
  const EncodedPicture<Depth, Source> a(A, W, H, plan.gamma), b(B, W, H, plan.gamma);
  const SharedFlowPair flows = FlowsOf<Depth>(plan, s, a, b, services, cameraFrame);
  auto result = std::make_shared<std::vector<float>>(size_t(W) * size_t(H) * 3);
  // Covers the decoding as well, since it lives until the return.
  const BusyShare share(services.cache.busy);
  SynthesizeInbetween(a, b, *flows, s.t, result->data());
  DecodeGamma(*result, W, H, plan.gamma);
  return result;
}

}  // namespace

template <class Depth>
InbetweenImage MakeFlowInbetween(const RenderPlan& plan, const FrameChoice& s,
                                 const MovedDrawing<Depth>& A, const MovedDrawing<Depth>& B,
                                 int32_t W, int32_t H, FlowServices& services, int32_t cameraFrame) {
  // Drawings that did not move are read in place, without the move's test on every pixel.
  if (!A.Moved() && !B.Moved()) {
    // Both pictures share one Source type, so a single moved drawing sends both through the move.
    // The cache key is built alike on either path.
    return FlowInbetweenOf<Depth>(plan, s, A.Drawing(), B.Drawing(), W, H, services, cameraFrame);
  }
  return FlowInbetweenOf<Depth>(plan, s, A, B, W, H, services, cameraFrame);
}

// The template's body is visible only here, so each depth that callers use needs its instantiation
// below, or linking fails.
#define VELMO_MAKE_FLOW_INBETWEEN(D)                                                          \
  template InbetweenImage MakeFlowInbetween<D>(const RenderPlan&, const FrameChoice&,        \
                                               const MovedDrawing<D>&, const MovedDrawing<D>&, \
                                               int32_t, int32_t, FlowServices&, int32_t);
VELMO_MAKE_FLOW_INBETWEEN(Depth8)
VELMO_MAKE_FLOW_INBETWEEN(Depth16)
VELMO_MAKE_FLOW_INBETWEEN(Depth32)

}  // namespace speed
