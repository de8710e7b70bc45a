/*
 * Renders one source frame through the host and lends its pixels to a consumer. RenderSourceFrame
 * acquires the render suite, has CheckoutSourceFrame set up and run the render, then calls the
 * consumer and checks the frame back in. HostFrameSampler builds on that with a consumer that
 * reduces the pixels to a gray and a colour thumbnail. Render options and receipt each sit in a
 * guard, so an early return releases what was obtained up to then.
 */
#include "analysis/render_frame.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "analysis/sampling.h"
#include "hostapi/suite_guard.h"

namespace speed {

namespace {

// Disposes the render options on every path.
struct OptionsGuard {
  const AEGP_RenderOptionsSuite4* suite;
  AEGP_RenderOptionsH options;
  ~OptionsGuard() {
    if (options) suite->AEGP_Dispose(options);
  }
};

// The suite has a separate getter for each pixel depth, and an error from it becomes null here. A
// type other than 32 or 16 bit takes the 8 bit getter, so pass the type the render was set to.
const void* BaseAddress(const AEGP_WorldSuite3& worlds, AEGP_WorldH world, AEGP_WorldType type) {
  if (type == AEGP_WorldType_32) {
    PF_PixelFloat* base = nullptr;
    return worlds.AEGP_GetBaseAddr32(world, &base) ? nullptr : base;
  }
  if (type == AEGP_WorldType_16) {
    PF_Pixel16* base = nullptr;
    return worlds.AEGP_GetBaseAddr16(world, &base) ? nullptr : base;
  }
  PF_Pixel8* base = nullptr;
  return worlds.AEGP_GetBaseAddr8(world, &base) ? nullptr : base;
}

}  // namespace

bool CheckoutSourceFrame(const HostAccess& host, const AEGP_RenderSuite8* render,
                         const SourceInfo& source, int32_t frame, Downsample downsample,
                         AEGP_WorldType worldType, CheckedOutFrame& out) {
  PF_InData* in_data = host.in_data;
  OptionalSuite<AEGP_RenderOptionsSuite4> options(in_data, kAEGPRenderOptionsSuite,
                                                  kAEGPRenderOptionsSuiteVersion);
  OptionalSuite<AEGP_WorldSuite3> worlds(in_data, kAEGPWorldSuite, kAEGPWorldSuiteVersion);
  const AEGP_PluginID id = host.pluginId;
  // A zero plugin id or a null item also ends here, so the log line can show 1 for all three
  // suites.
  if (!options || !render || !worlds || id == 0 || !source.itemHandle) {
    Log(host.log, "render: suite missing (ro %d rs %d ws %d)", options ? 1 : 0, render ? 1 : 0,
        worlds ? 1 : 0);
    return false;
  }

  const std::optional<A_Time> time = RenderTimeOf(source.frameDuration, frame);
  if (!time) {
    Log(host.log, "render: frame %ld lies beyond any host time", long(frame));
    return false;
  }
  // Declared before the receipt guard and so destroyed after it: on a late failure the frame is
  // checked in first, then the options are disposed. On success the options go while the receipt
  // lives on.
  OptionsGuard opts{options.get(), nullptr};
  if (options->AEGP_NewFromItem(id, source.itemHandle, &opts.options) || !opts.options) {
    // Keeps the guard from disposing a handle that came back with an error.
    opts.options = nullptr;
    Log(host.log, "render: NewFromItem failed");
    return false;
  }
  options->AEGP_SetTime(opts.options, *time);
  options->AEGP_SetTimeStep(opts.options, source.frameDuration);
  options->AEGP_SetWorldType(opts.options, worldType);
  options->AEGP_SetDownsampleFactor(opts.options, downsample.x, downsample.y);

  AEGP_FrameReceiptH receipt = nullptr;
  const A_Err err = render->AEGP_RenderAndCheckoutFrame(opts.options, nullptr, nullptr, &receipt);
  if (err || !receipt) {
    Log(host.log, "render: RenderAndCheckoutFrame error %d at frame %ld", int(err), long(frame));
    return false;
  }
  ReceiptGuard checkin{render, receipt};

  AEGP_WorldH world = nullptr;
  A_long width = 0, height = 0;
  A_u_long rowBytes = 0;
  if (render->AEGP_GetReceiptWorld(receipt, &world) || !world) return false;
  if (worlds->AEGP_GetSize(world, &width, &height)) return false;
  if (worlds->AEGP_GetRowBytes(world, &rowBytes)) return false;
  if (width <= 0 || height <= 0) return false;
  const void* base = BaseAddress(*worlds, world, worldType);
  if (!base) return false;
  // Written only when nothing can fail any more, so a false return leaves out untouched.
  out = {receipt, base, rowBytes, width, height};
  checkin.receipt = nullptr;  // the caller's now
  return true;
}

bool RenderSourceFrame(const HostAccess& host, const SourceInfo& source, int32_t frame,
                       Downsample downsample, AEGP_WorldType worldType,
                       const FrameConsumer& consumer) {
  OptionalSuite<AEGP_RenderSuite8> render(host.in_data, kAEGPRenderSuite, kAEGPRenderSuiteVersion);
  CheckedOutFrame checkedOut;
  if (!CheckoutSourceFrame(host, render.get(), source, frame, downsample, worldType, checkedOut)) {
    return false;
  }
  // Destroyed before render, so the suite is still held at check-in. The consumer must copy what
  // it needs, since the base address is not valid afterwards.
  ReceiptGuard checkin{render.get(), checkedOut.receipt};
  consumer(checkedOut.base, checkedOut.rowBytes, checkedOut.width, checkedOut.height);
  return true;
}

bool HostFrameSampler::SampleFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) {
  // MakeThumbnails reads 16 bit channels, hence the fixed world type. When the render fails, gray
  // and color keep their former contents.
  return RenderSourceFrame(
      host_, source_, frame, AnalysisDownsample(source_.width), AEGP_WorldType_16,
      [&](const void* base, uint32_t rowBytes, int32_t width, int32_t height) {
        Thumbnails thumbnails = MakeThumbnails({base, rowBytes, width, height}, *gamma_);
        gray = std::move(thumbnails.gray);
        color = std::move(thumbnails.color);
      });
}

bool HostFrameSampler::Aborted() { return PF_ABORT(host_.in_data) != 0; }

}  // namespace speed
