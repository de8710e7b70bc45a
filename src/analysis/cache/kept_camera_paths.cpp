/*
 * Looks a path up by radius and shot division in a short list, and on a miss measures it and puts
 * it in front.
 */
#include "analysis/cache/kept_camera_paths.h"

namespace speed {

std::shared_ptr<const std::vector<CameraOffset>> KeptCameraPaths::For(
    int32_t frames, const SpanReader& read, const std::vector<int32_t>& shotIndex, int32_t radius) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // `frames` and `read` are not compared, so one object must serve a single source.
    if (it->radius == radius && it->shotIndex == shotIndex) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().path;
    }
  }
  std::vector<CameraOffset> measured;
  if (!MeasureCameraPathBySpans(frames, read, shotIndex, radius, measured)) return nullptr;
  auto path = std::make_shared<const std::vector<CameraOffset>>(std::move(measured));
  entries_.push_front({shotIndex, radius, path});
  if (entries_.size() > kKept) entries_.pop_back();
  return path;
}

}  // namespace speed
