#include "render/source_fetch.h"

#include <cstring>

namespace speed {

int16_t DownsampleFactorFor(const PF_RationalScale& downsample) {
  if (downsample.num == 0) return 1;
  // The rounding of den / num, in unsigned arithmetic as the host's ratio is.
  const uint32_t factor = (downsample.den + uint32_t(downsample.num / 2)) / uint32_t(downsample.num);
  return int16_t(factor < 1 ? 1 : (factor > 0x7FFF ? 0x7FFF : factor));
}

Downsample DownsampleOf(const PF_InData& in_data) {
  return {DownsampleFactorFor(in_data.downsample_x), DownsampleFactorFor(in_data.downsample_y)};
}

template <class Depth>
FetchedFrames<Depth>::~FetchedFrames() {
  for (auto& [frame, held] : frames_) {
    if (held.receipt) render_->AEGP_CheckinFrame(held.receipt);
  }
}

template <class Depth>
bool FetchedFrames<Depth>::Place(const CheckedOutFrame& frame, Held& held) {
  using Pixel = typename Depth::Pixel;
  // Rows that hold whole pixels, at least the width: anything else is copied row by row.
  const bool rows = frame.rowBytes % sizeof(Pixel) == 0 &&
                    frame.rowBytes / sizeof(Pixel) >= size_t(frame.width);
  if (rowPixels_ == 0) rowPixels_ = rows ? frame.rowBytes / sizeof(Pixel) : size_t(frame.width);
  if (rows && frame.rowBytes / sizeof(Pixel) == rowPixels_) {
    held.pixels = {static_cast<const Pixel*>(frame.base), rowPixels_};
    return true;
  }
  // Rows of another length: copied into rows of the call's length.
  held.copy.resize(rowPixels_ * size_t(frame.height));
  for (int32_t y = 0; y < frame.height; ++y) {
    std::memcpy(held.copy.data() + size_t(y) * rowPixels_,
                static_cast<const uint8_t*>(frame.base) + size_t(y) * frame.rowBytes,
                size_t(frame.width) * sizeof(Pixel));
  }
  held.pixels = {held.copy.data(), rowPixels_};
  return false;
}

template <class Depth>
const FramePixels<Depth>* FetchedFrames<Depth>::FetchSourceFrame(int32_t frame) {
  if (auto it = frames_.find(frame); it != frames_.end()) return &it->second.pixels;
  CheckedOutFrame checkedOut;
  if (!CheckoutSourceFrame(host_, render_.get(), source_, frame, downsample_, Depth::kWorldType,
                           checkedOut)) {
    return nullptr;
  }
  Held held;
  held.receipt = checkedOut.receipt;
  // From here the frame is checked in on every path: by the map's entry, or right here.
  ReceiptGuard checkin{render_.get(), checkedOut.receipt};
  if (W != 0 && (checkedOut.width != W || checkedOut.height != H)) return nullptr;
  const bool inPlace = Place(checkedOut, held);
  if (!inPlace) held.receipt = nullptr;  // the copy is the frame now
  const Held& stored = frames_.emplace(frame, std::move(held)).first->second;
  if (inPlace) checkin.receipt = nullptr;  // the entry checks it in at the end of the call
  W = checkedOut.width;
  H = checkedOut.height;
  return &stored.pixels;
}

template class FetchedFrames<Depth8>;
template class FetchedFrames<Depth16>;
template class FetchedFrames<Depth32>;

}  // namespace speed
