// Thumbnail lists as detection may read them without leaving any buffer.
#pragma once

#include "analysis/thumbnails.h"

namespace speed {

// The analysis always stores full-size thumbnails; should a list ever hold another size, the
// gray entries of the wrong size read as black frames, and the colour list is dropped unless
// every entry has its full size. Lists that are fine are used in place, without a copy.
class CheckedThumbnails {
 public:
  CheckedThumbnails(const ThumbnailList& gray, const ThumbnailList& color);

  const ThumbnailList& Gray() const { return *gray_; }
  const ThumbnailList& Color() const { return *color_; }

 private:
  ThumbnailList grayRepaired_;
  ThumbnailList noColor_;
  const ThumbnailList* gray_;
  const ThumbnailList* color_;
};

}  // namespace speed
