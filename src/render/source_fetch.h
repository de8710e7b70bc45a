// Whole source frames for one drawing call, rendered by the host at the call's resolution and
// depth, each at most once per call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "analysis/render_frame.h"
#include "analysis/source_info.h"
#include "hostapi/effect.h"
#include "hostapi/suite_guard.h"
#include "render/pixel_traits.h"

namespace speed {

// The integer downsample of one of a call's downsample ratios: 1 at full resolution, 2 at
// half, 3 at a third.
int16_t DownsampleFactorFor(const PF_RationalScale& downsample);

// The call's factors across and down.
Downsample DownsampleOf(const PF_InData& in_data);

// The frames are read where the host rendered them: each stays checked out until the call
// ends, and only a frame whose rows do not line up with the first one's is copied.
template <class Depth>
class FetchedFrames {
 public:
  FetchedFrames(const HostAccess& host, const SourceInfo& source, Downsample downsample)
      : host_(host), source_(source), downsample_(downsample),
        render_(host.in_data, kAEGPRenderSuite, kAEGPRenderSuiteVersion) {}
  // Checks every frame back in.
  ~FetchedFrames();
  FetchedFrames(const FetchedFrames&) = delete;
  FetchedFrames& operator=(const FetchedFrames&) = delete;

  // The frame's pixels, rendered on first request; null when the host could not render it
  // or it has another size than the first frame of the call. Every frame handed out has the
  // same rowPixels. Stays valid for the call.
  const FramePixels<Depth>* FetchSourceFrame(int32_t frame);

  int32_t W = 0;  // size of the first frame stored; 0 until then
  int32_t H = 0;

 private:
  struct Held {
    AEGP_FrameReceiptH receipt = nullptr;  // checked in at the end of the call
    PixelList<Depth> copy;                 // only for a frame that had to be copied
    FramePixels<Depth> pixels;
  };
  // Where the pixels of a frame the host handed over are read from: in place when its rows
  // line up with the call's, else from a copy with the call's row length.
  bool Place(const CheckedOutFrame& frame, Held& held);

  const HostAccess host_;
  const SourceInfo& source_;
  Downsample downsample_;
  OptionalSuite<AEGP_RenderSuite8> render_;  // released after every frame is checked in
  std::map<int32_t, Held> frames_;
  size_t rowPixels_ = 0;
};

}  // namespace speed
