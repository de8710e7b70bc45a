// A plain RGB picture to draw reports on: filled rectangles, scaled copies of colour thumbnails
// and text in a tiny built-in 5 x 7 bitmap font (digits, capitals and a few signs).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmo {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// Width x height pixels of red, green, blue bytes, row-major, no padding.
struct Canvas {
  Canvas(int32_t w, int32_t h, Rgb background);
  int32_t width;
  int32_t height;
  std::vector<uint8_t> rgb;
};

// Fills the rectangle, clipped to the canvas.
void FillRect(Canvas& canvas, int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour);

// Copies a 160 x 90 colour thumbnail (RGB bytes) to (x, y), reduced by `shrink` (1, 2, 4: the
// mean of each shrink x shrink block) and multiplied by `brightness` (0..1). An empty or
// wrongly sized thumbnail is drawn as a dark gray box.
void DrawThumbnail(Canvas& canvas, int32_t x, int32_t y, const std::vector<uint8_t>& thumbnail,
                   int32_t shrink, double brightness);

// Glyph cell of the font: 5 x 7 pixels plus one column of spacing, times `scale`.
constexpr int32_t kGlyphWidth = 5;
constexpr int32_t kGlyphHeight = 7;
int32_t TextWidth(std::string_view text, int32_t scale);

// Draws `text` with its top-left corner at (x, y), each font pixel a scale x scale square.
// Lower-case letters are drawn as capitals; characters the font lacks as '?'.
void DrawText(Canvas& canvas, int32_t x, int32_t y, std::string_view text, int32_t scale, Rgb colour);

}  // namespace velmo
