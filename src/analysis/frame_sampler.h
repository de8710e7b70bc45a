// What renders the frames of a source for its analysis: the analysis cache samples through
// it, and the thumbnail store renders again through it the frames its file lost.
#pragma once

#include <cstdint>

#include "analysis/thumbnails.h"

namespace speed {

// Renders the frames of one source for its analysis.
class FrameSampler {
 public:
  virtual ~FrameSampler() = default;
  // Renders source frame `frame` and replaces its two thumbnails; false, with both left as
  // they were, when it could not.
  virtual bool SampleFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) = 0;
  // True when the user asked to stop; asked after every frame of a whole sampling.
  virtual bool Aborted() = 0;
};

}  // namespace speed
