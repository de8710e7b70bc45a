// Synthetic animation for the detection tests: a painted background and rectangular "cels"
// whose texture changes with each drawing, seen by a camera that may move.
#pragma once

#include <vector>

#include "analysis/synthetic_thumbs.h"

using namespace speed;

namespace scene {

struct Cel {
  int32_t x, y, width, height;  // in picture coordinates
  uint32_t drawing;             // texture seed: a new value is a new drawing
};

struct Shot {
  uint32_t background = 1;
};

// The frame of a picture made of a background and cels, the camera moved so that picture
// content moves by (camX, camY) in the frame.
inline GrayThumbnail Frame(uint32_t background, const std::vector<Cel>& cels, int32_t camX = 0, int32_t camY = 0) {
  return synth::Gray([&](int32_t fx, int32_t fy) {
    const int32_t x = fx - camX, y = fy - camY;
    for (const Cel& c : cels) {
      if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height)
        return uint8_t(std::clamp(synth::Texture(x, y, c.drawing * 7919u + 5u) * 1.1 - 10.0, 0.0, 255.0));
    }
    return synth::Texture(x, y, background);
  });
}

// One shot in which a single large cel changes drawing at the listed frame offsets (0 always
// included) over `frames` frames.
inline ThumbnailList CharacterShot(uint32_t background, int32_t frames, const std::vector<int32_t>& changes,
                                   uint32_t firstDrawing) {
  ThumbnailList out;
  uint32_t drawing = firstDrawing;
  for (int32_t f = 0; f < frames; ++f) {
    if (f > 0 && std::find(changes.begin(), changes.end(), f) != changes.end()) ++drawing;
    out.push_back(Frame(background, {{110, 40, 110, 100, drawing}}));
  }
  return out;
}

inline void Append(ThumbnailList& to, const ThumbnailList& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace scene
