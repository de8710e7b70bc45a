// Where the camera is in every source frame: the translation of the picture against the
// first frame of its shot, chained from the shift of every neighbouring pair of gray
// thumbnails and refined to a fraction of a thumbnail pixel. Zoom and rotation are not
// measured. A pure function of the thumbnails, the shots and the search radius.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/thumbnails.h"

namespace speed {

// Picture content at the shot's first frame (x, y) lies at (x + x, y + y) in this frame.
struct CameraOffset {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const CameraOffset&) const = default;
};

// Offsets in gray thumbnail pixels, entry i for frame i; (0, 0) at the first frame of every
// shot (where shotIndex grows). A pair whose whole-pixel shift is (0, 0) adds exactly
// nothing, so a still camera gives exact zeros. Missing thumbnails add nothing. A shot where
// a part of the picture stays fixed to the screen while the rest moves (a background sliding
// under a held character) is all zeros: it is not followed.
std::vector<CameraOffset> MeasureCameraPath(const ThumbnailList& grayThumbs,
                                            const std::vector<int32_t>& shotIndex, int32_t radius);

// Reads the gray thumbnails of frames [first, end) into the list (one entry a frame); false
// when it cannot.
using GrayReader = std::function<bool(int32_t first, int32_t end, ThumbnailList& gray)>;
// The same path of a source of `frames` frames read a few hundred frames at a time: what is
// held follows the chunk, never the source or a shot. False when a read failed.
bool MeasureCameraPathStreamed(int32_t frames, const GrayReader& read, const std::vector<int32_t>& shotIndex,
                               int32_t radius, std::vector<CameraOffset>& path);

// The move that brings a picture of frame `from` into the camera of frame `to` (in thumbnail
// pixels): path[to] - path[from].
CameraOffset CameraMoveBetween(const std::vector<CameraOffset>& path, int32_t from, int32_t to);

// Thumbnail pixels to pixels of a source of width x height (the thumbnails stretch the
// whole frame to 320 x 180).
CameraOffset ToSourcePixels(CameraOffset thumb, int32_t width, int32_t height);
std::vector<CameraOffset> ToSourcePixels(const std::vector<CameraOffset>& thumbPath, int32_t width,
                                         int32_t height);

}  // namespace speed
