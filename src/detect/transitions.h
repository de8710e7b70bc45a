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
// (1 where nothing was measured).
std::vector<Transition> FindTransitions(const ThumbnailList& gray, const std::vector<uint8_t>& cuts,
                                        const std::vector<double>& unexplained);

}  // namespace speed
