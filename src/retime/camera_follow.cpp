/*
 * Measures a camera offset for every source frame and, for one sample, turns that path into the
 * two shifts that bring its drawings into the camera of the frame at its position.
 */
#include "retime/camera_follow.h"

#include <algorithm>
#include <cmath>

namespace speed {

std::vector<CameraOffset> SourceCameraPath(const ThumbnailList& gray, const DrawingList& drawings,
                                           const DetectionSettings& settings, int32_t width,
                                           int32_t height) {
  return ToSourcePixels(MeasureCameraPath(gray, drawings.shotIndex, SmartConstantsFor(settings).shiftRadius),
                        width, height);
}

CameraMove CameraMoveFor(const std::vector<CameraOffset>& path, const FrameChoice& choice,
                         double position) {
  if (path.empty()) return {};
  // The small addend puts a position such as 2.9999999 on frame 3, just as ChooseDrawingPair does.
  const int64_t f = int64_t(std::floor(std::max(position, 0.0) + 0.000001));
  const int32_t frame = int32_t(std::min<int64_t>(f, int64_t(path.size()) - 1));
  return {frame, CameraMoveBetween(path, choice.drawingA, frame),
          CameraMoveBetween(path, choice.drawingB, frame)};
}

}  // namespace speed
