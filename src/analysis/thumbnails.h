// Reduction of a rendered 16-bpc source frame to the two analysis thumbnails that scene-cut
// and dead-frame detection look at. Pure functions: pixels in, fresh byte arrays out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace speed {

// Gray thumbnail: 320 x 180 luminance bytes, row-major, no padding.
constexpr int32_t kGrayWidth = 320;
constexpr int32_t kGrayHeight = 180;
constexpr size_t kGraySize = size_t(kGrayWidth) * kGrayHeight;  // 57,600

// Colour thumbnail: 160 x 90 pixels of red, green, blue bytes, row-major, no padding.
constexpr int32_t kColorWidth = 160;
constexpr int32_t kColorHeight = 90;
constexpr size_t kColorSize = size_t(kColorWidth) * kColorHeight * 3;  // 43,200
// The thumbnails that the analysis keeps of every source frame, in bytes.
constexpr size_t kThumbnailBytesPerFrame = kGraySize + kColorSize;  // 100,800

// A thumbnail of either kind; empty stands for a missing one.
using GrayThumbnail = std::vector<uint8_t>;
using ColorThumbnail = std::vector<uint8_t>;
// The thumbnails of a source, entry i for source frame i.
using ThumbnailList = std::vector<std::vector<uint8_t>>;

// Intensity of every 16-bpc channel value 0..32,768 at a working gamma: i / 32768, raised
// to 1 / gamma when gamma > 1.
class GammaTable {
 public:
  static constexpr int32_t kMaxChannel = 32768;

  explicit GammaTable(float gamma);

  // Channel values above 32,768 read as 32,768.
  float operator[](uint16_t channel) const {
    return values_[channel > kMaxChannel ? kMaxChannel : channel];
  }

  // True when every entry is i / 32768 (gamma at or below 1).
  bool IsLinear() const { return linear_; }
  // The kMaxChannel + 1 entries.
  const float* Values() const { return values_.data(); }

 private:
  std::vector<float> values_;  // kMaxChannel + 1 entries
  bool linear_;
};

// The table of a gamma, shared between callers: the last one built is kept and handed out
// again while the gamma stays the same (building one with gamma > 1 costs 32,769 powers).
// Thread-safe.
class GammaTableCache {
 public:
  std::shared_ptr<const GammaTable> TableFor(float gamma);

 private:
  std::mutex mutex_;
  std::shared_ptr<const GammaTable> last_;
  float lastGamma_ = 0.0f;
};

// One 16-bpc ARGB world as the host hands it over: 8 bytes per pixel, channels alpha, red,
// green, blue (0..32,768), row y starting at pixels + y * rowBytes.
struct World16View {
  const void* pixels = nullptr;
  uint32_t rowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Luminance (BT.601 weights, composited over black) of the pixels falling into each of the
// 320 x 180 cells. Cells that no pixel maps to stay 0; an empty world gives all zeros.
GrayThumbnail MakeGrayThumbnail(const World16View& world, const GammaTable& gamma);

// Red, green and blue of the pixels falling into each of the 160 x 90 cells, composited over
// black, by the same rule.
ColorThumbnail MakeColorThumbnail(const World16View& world, const GammaTable& gamma);

// Both thumbnails from one pass over the world's pixels: the same bytes as MakeGrayThumbnail
// and MakeColorThumbnail, for about the cost of the two reductions' own additions.
struct Thumbnails {
  GrayThumbnail gray;
  ColorThumbnail color;
};
Thumbnails MakeThumbnails(const World16View& world, const GammaTable& gamma);

// The float sums the thumbnails are made from, before the division by each cell's pixel
// count: each cell's pixels added one by one, rows then columns. Gray: one sum per cell,
// row-major. Colour: the red sums of all cells, then the green, then the blue.
std::vector<float> GrayCellSums(const World16View& world, const GammaTable& gamma);
std::vector<float> ColorCellSums(const World16View& world, const GammaTable& gamma);

}  // namespace speed
