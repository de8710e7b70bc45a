// The exposure sheet: a picture of the timing that an animator reads at a glance. Every frame
// appears in order as a small thumbnail; each shot starts on a new row under a red cut line
// and a heading; new drawings carry a coloured border, a corner tick and their hold length,
// held frames are dimmed, and a bar in the drawing's colour runs under the frames it holds.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/thumbnails.h"
#include "cli/canvas.h"
#include "detect/detection.h"

namespace velmo {

// The most frames one sheet shows; longer sources are refused rather than drawn unreadably.
constexpr int32_t kMaxSheetFrames = 20000;

// Draws the sheet for the colour thumbnails (160 x 90, one per frame) and the detection
// result; `title` heads the picture. Thumbnails shrink by 2 above 600 frames and by 4 above
// 6000.
Canvas DrawExposureSheet(const speed::ThumbnailList& colorThumbs, const speed::DrawingList& detection,
                         const std::string& title);

// Writes the canvas as an 8-bit RGB PNG file at a free name or, with `overwrite`, over a
// regular file; never over `inputPath`. False with a one-line reason.
bool WriteCanvasPng(const Canvas& canvas, const std::string& path, const std::string& inputPath,
                    bool overwrite, std::string& error);

}  // namespace velmo
