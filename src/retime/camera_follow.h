// The camera path of a source in source pixels, as the render follows it and `velmo analyze`
// reports it, and the moves that bring drawings into the camera of the frame being rendered.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/thumbnails.h"
#include "detect/camera_path.h"
#include "detect/detection.h"
#include "retime/drawing_pair.h"

namespace speed {

// Every frame's camera offset against the first frame of its shot, in pixels of a
// width x height source; searched as far as detection searches neighbouring shifts.
std::vector<CameraOffset> SourceCameraPath(const ThumbnailList& grayThumbs, const DrawingList& drawings,
                                           const DetectionSettings& settings, int32_t width,
                                           int32_t height);

// How one sample's drawings are moved into the camera of the source frame at its position,
// in source pixels: A's picture is drawn shifted by moveA, B's by moveB, and what they leave
// uncovered is taken from `frame`.
struct CameraMove {
  int32_t frame = 0;
  CameraOffset moveA;
  CameraOffset moveB;

  bool Still() const { return moveA == CameraOffset{} && moveB == CameraOffset{}; }
  bool operator==(const CameraMove&) const = default;
};

// The move of a sample at `position` (source frames), whose pair is `choice`.
CameraMove CameraMoveFor(const std::vector<CameraOffset>& path, const FrameChoice& choice,
                         double position);

}  // namespace speed
