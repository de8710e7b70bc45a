#include "render/source_fetch.h"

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
const PixelList<Depth>* FetchedFrames<Depth>::FetchSourceFrame(int32_t frame) {
  if (auto it = frames_.find(frame); it != frames_.end()) return &it->second;

  PixelList<Depth> pixels;
  int32_t width = 0, height = 0;
  // Copies the rows once, dropping the host's row padding; appended rather than written over
  // a zero-filled list, which would pass over the frame twice.
  const bool rendered = RenderSourceFrame(
      host_, source_, frame, downsample_, Depth::kWorldType,
      [&](const void* base, uint32_t rowBytes, int32_t w, int32_t h) {
        using Pixel = typename Depth::Pixel;
        pixels.clear();
        pixels.reserve(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y) {
          const auto* row = reinterpret_cast<const Pixel*>(static_cast<const uint8_t*>(base) +
                                                           size_t(y) * rowBytes);
          pixels.insert(pixels.end(), row, row + w);
        }
        width = w;
        height = h;
      });
  if (!rendered) return nullptr;
  if (W != 0 && (width != W || height != H)) return nullptr;
  W = width;
  H = height;
  return &(frames_[frame] = std::move(pixels));
}

template class FetchedFrames<Depth8>;
template class FetchedFrames<Depth16>;
template class FetchedFrames<Depth32>;

}  // namespace speed
