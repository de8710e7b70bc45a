// The camera paths measured on one source's analysis, for the few shot divisions and search
// radii asked for last: every render of the source would otherwise measure the whole path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/thumbnails.h"
#include "detect/camera_path.h"
#include "detect/span_detection.h"

namespace speed {

class KeptCameraPaths {
 public:
  static constexpr size_t kKept = 4;

  // The path (thumbnail pixels) of these shots at this radius, measured on first request over
  // the `frames` frames `read` gives; null when a read failed (nothing is kept then).
  // Measured under the lock: render threads asking at once wait for one measurement.
  std::shared_ptr<const std::vector<CameraOffset>> For(int32_t frames, const SpanReader& read,
                                                       const std::vector<int32_t>& shotIndex,
                                                       int32_t radius);

 private:
  struct Entry {
    std::vector<int32_t> shotIndex;
    int32_t radius = 0;
    std::shared_ptr<const std::vector<CameraOffset>> path;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace speed
