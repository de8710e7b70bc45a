// The one host render sequence for a source frame: the host renders the layer's source item
// itself, and a consumer receives the pixels. Used at analysis size (thumbnails) and at full
// size (the frames an output is drawn from).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/frame_sampler.h"
#include "analysis/source_info.h"
#include "analysis/thumbnails.h"
#include "common/log_sink.h"
#include "hostapi/effect.h"
#include "hostapi/suites.h"

namespace speed {

// What a render through the host needs besides the source: the call's records, the id the
// host registered the effect under, and where failures are reported.
struct HostAccess {
  PF_InData* in_data = nullptr;
  AEGP_PluginID pluginId = 0;
  LogSink& log;
};

// The factors the host renders at, across and down: 1 is full resolution, 2 half, 3 a third.
struct Downsample {
  constexpr Downsample(int16_t both = 1) : x(both), y(both) {}
  constexpr Downsample(int16_t across, int16_t down) : x(across), y(down) {}
  int16_t x;
  int16_t y;
};

// Receives a rendered world: base address, row bytes, width and height (both > 0).
using FrameConsumer =
    std::function<void(const void* base, uint32_t rowBytes, int32_t width, int32_t height)>;

// A source frame the host rendered and checked out: its pixels stay valid until the receipt
// is checked in (AEGP_CheckinFrame of the render suite).
struct CheckedOutFrame {
  AEGP_FrameReceiptH receipt = nullptr;
  const void* base = nullptr;
  uint32_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Checks a frame back in on every path; a null receipt is left alone.
struct ReceiptGuard {
  const AEGP_RenderSuite8* suite;
  AEGP_FrameReceiptH receipt;
  ~ReceiptGuard() {
    if (receipt) suite->AEGP_CheckinFrame(receipt);
  }
};

// Renders source frame `frame` a quarter of a frame duration after its start, at
// `downsample`, in `worldType`, and checks it out through `render` (null when the host gave no
// render suite: logged with the other suites); true with `out` filled (the caller checks it
// in), false with nothing left checked out.
bool CheckoutSourceFrame(const HostAccess& host, const AEGP_RenderSuite8* render,
                         const SourceInfo& source, int32_t frame, Downsample downsample,
                         AEGP_WorldType worldType, CheckedOutFrame& out);

// The same, handing the pixels to a consumer and checking the frame in; true when the
// consumer was called.
bool RenderSourceFrame(const HostAccess& host, const SourceInfo& source, int32_t frame,
                       Downsample downsample, AEGP_WorldType worldType,
                       const FrameConsumer& consumer);

// Samples a source for its analysis through the host: 16 bpc at the analysis downsample,
// reduced to thumbnails at the gamma of the table; the host's abort check stops it.
class HostFrameSampler final : public FrameSampler {
 public:
  HostFrameSampler(const HostAccess& host, const SourceInfo& source,
                   std::shared_ptr<const GammaTable> gamma)
      : host_(host), source_(source), gamma_(std::move(gamma)) {}

  bool SampleFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) override;
  bool Aborted() override;

 private:
  const HostAccess host_;
  const SourceInfo& source_;
  std::shared_ptr<const GammaTable> gamma_;
};

}  // namespace speed
