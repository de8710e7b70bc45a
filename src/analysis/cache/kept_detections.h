// The detection results of one source's analysis for the few settings asked for last, so
// that an animated setting costs one detection per distinct value. A detection in progress
// is waited for by requests with the same settings; other settings and other sources go on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "detect/detection.h"

namespace speed {

class KeptDetections {
 public:
  static constexpr size_t kKept = 6;  // settings remembered; the least recently used goes

  using Detect = std::function<DrawingList()>;

  // The result kept for `settings`, moved to the front; otherwise `detect` runs (with no lock
  // held) and its result is kept. `detected` tells which. Exceptions of `detect` pass through
  // and keep nothing.
  std::shared_ptr<const DrawingList> For(const DetectionSettings& settings, const Detect& detect,
                                         bool& detected);

  // Settings kept, with those whose detection is running.
  size_t Count();

 private:
  struct Entry {
    DetectionSettings settings;
    std::shared_ptr<const DrawingList> drawings;  // null while its detection runs
  };
  using Iterator = std::list<Entry>::iterator;

  Iterator Find(const DetectionSettings& settings);
  void Keep(Iterator entry, std::shared_ptr<const DrawingList> drawings);

  std::mutex mutex_;
  std::condition_variable finished_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace speed
