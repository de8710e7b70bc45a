// Cross-dissolves and dips to a flat colour (white or black) between two shots, found from the
// gray thumbnails.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/thumbnails.h"

namespace speed {

// Frames [first, last] mix or fade between two shots; the second shot starts at cut.
struct Transition {
  int32_t first = 0;
  int32_t last = 0;
  int32_t cut = 0;
  bool dip = false;  // through a flat colour; else a cross-dissolve
  bool operator==(const Transition&) const = default;
};

// The transitions of a source, ascending and apart. cuts marks the hard cuts already found
// (one byte per frame); a dissolve never reaches across one, a dip takes those inside it as
// its own. unexplained[i] is the share of
// the change from frame i - 1 to frame i that is left once the camera's move is taken out
// (1 where nothing was measured). contrasts, when given, holds ThumbnailContrast of every frame.
std::vector<Transition> FindTransitions(const ThumbnailList& gray, const std::vector<uint8_t>& cuts,
                                        const std::vector<double>& unexplained,
                                        const std::vector<double>* contrasts = nullptr);

// A frame whose gray standard deviation (ThumbnailContrast) is below this shows no picture:
// dips run through such frames.
constexpr double kBlankContrast = 4.0;
double ThumbnailContrast(const GrayThumbnail& gray);

// Whether frame i, of frames with these contrasts, may be the middle of a dip: a picture-less
// frame, or one of the two faintest frames where a fade out meets a fade in.
bool DipMiddle(const std::vector<double>& contrast, int32_t i);

// How far from a dip's middle (DipMiddle) a dip can reach: its fades lose a tenth of the contrast
// a frame at least, and no picture has more than 127.5, so a fade is at most 33 frames long;
// with the frame beyond either end that the dip compares, 35. Hard cuts further than this
// from every dip middle are not touched by any transition, nor is a dissolve ever
// found across a hard cut: spans of a source split at such cuts find the transitions the
// whole source finds.
constexpr int32_t kTransitionReach = 48;

}  // namespace speed
