// Whole source frames for one drawing call, rendered by the host at the call's resolution and
// depth, each at most once per call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "analysis/render_frame.h"
#include "analysis/source_info.h"
#include "hostapi/effect.h"
#include "render/pixel_traits.h"

namespace speed {

// The integer downsample of one of a call's downsample ratios: 1 at full resolution, 2 at
// half, 3 at a third.
int16_t DownsampleFactorFor(const PF_RationalScale& downsample);

// The call's factors across and down.
Downsample DownsampleOf(const PF_InData& in_data);

template <class Depth>
class FetchedFrames {
 public:
  FetchedFrames(const HostAccess& host, const SourceInfo& source, Downsample downsample)
      : host_(host), source_(source), downsample_(downsample) {}

  // The frame's pixels, rendered on first request; null when the host could not render it
  // or it has another size than the first frame of the call. Stays valid for the call.
  const PixelList<Depth>* FetchSourceFrame(int32_t frame);

  int32_t W = 0;  // size of the first frame stored; 0 until then
  int32_t H = 0;

 private:
  const HostAccess host_;
  const SourceInfo& source_;
  Downsample downsample_;
  std::map<int32_t, PixelList<Depth>> frames_;
};

}  // namespace speed
