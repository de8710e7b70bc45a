// A lossless coding of one frame's two thumbnails, a little over half their size on animation,
// so that the scratch file of a film-length source stays within what the system keeps cached:
// each plane (gray; then green, red - green and blue - green) predicted from the row above,
// the residuals packed eight at a time at the width of the largest. Both directions are a few
// operations a byte that the compiler vectorises: reading a frame back costs far less than
// detecting on it. A record that would not shrink is kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/thumbnails.h"

namespace speed {

// The coded record of a full-size pair (kGraySize and kColorSize bytes); at most
// kThumbnailBytesPerFrame + 1 bytes.
std::vector<uint8_t> EncodeThumbnails(const GrayThumbnail& gray, const ColorThumbnail& color);

// The pair back from a record EncodeThumbnails made, resized to their full sizes; false for
// bytes it could not have made (cut short, too long, unknown kind, a width above 8), with the
// lists' contents then unspecified. Never reads outside [record, record + size).
bool DecodeThumbnails(const uint8_t* record, size_t size, GrayThumbnail& gray, ColorThumbnail& color);

}  // namespace speed
