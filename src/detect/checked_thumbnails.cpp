#include "detect/checked_thumbnails.h"

#include <algorithm>
#include <cassert>

namespace speed {

namespace {

bool AllOfSize(const ThumbnailList& list, size_t size) {
  return std::all_of(list.begin(), list.end(), [size](const auto& t) { return t.size() == size; });
}

}  // namespace

CheckedThumbnails::CheckedThumbnails(const ThumbnailList& gray, const ThumbnailList& color)
    : gray_(&gray), color_(&color) {
  const bool grayComplete = AllOfSize(gray, kGraySize);
  // The colour list's length may differ (detection then falls back to gray); its entries may not.
  const bool colorComplete = AllOfSize(color, kColorSize);
  assert(grayComplete && colorComplete);
  if (!grayComplete) {
    grayRepaired_ = gray;
    for (GrayThumbnail& g : grayRepaired_) {
      if (g.size() != kGraySize) g.assign(kGraySize, 0);
    }
    gray_ = &grayRepaired_;
  }
  if (!colorComplete) color_ = &noColor_;
}

}  // namespace speed
