// Drawings moved into the camera of the frame being rendered: the move lined up at the
// render's resolution, and the moved picture with what it leaves uncovered taken from that
// frame. Pixels in memory only.
#pragma once

#include <cstdint>

#include "detect/camera_path.h"
#include "render/pixel_traits.h"

namespace speed {

// The move of `drawing` (render pixels) that best lines it up with `frame`: whole pixels
// downhill from the guess, at most +-radius from it, then a fraction by a gradient step,
// compared on a sparse grid of green values. Returns (0, 0) when no move matches better than
// none (the picture did not move with the camera).
template <class Depth>
CameraOffset AlignedMove(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame,
                         int32_t W, int32_t H, CameraOffset guess, int32_t radius);

// Writes `drawing` moved by `move` into `out` (H rows of frame.rowPixels pixels): pixel
// (x, y) is the drawing at (x - move.x, y - move.y), bilinear between pixels; where that lies
// outside the drawing, `frame`'s own pixel.
template <class Depth>
void MoveIntoCamera(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, CameraOffset move, PixelList<Depth>& out);

// Where the moved picture does not match `frame` but the drawing where it stands does (a
// character fixed to the screen while the background slides under it), the moved picture
// takes the drawing's pixel back: that part did not move with the camera.
template <class Depth>
void KeepStillParts(const FramePixels<Depth>& drawing, const FramePixels<Depth>& frame, int32_t W,
                    int32_t H, PixelList<Depth>& moved);

}  // namespace speed
