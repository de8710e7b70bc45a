/*
 * Lays out and paints the timing of a detection result as one picture, then saves it as an image.
 * The frame count picks a Layout, shotIndex is cut into runs of frames, and each frame is matched
 * to the drawing it shows. DrawExposureSheet goes over the shots twice: once to add up the canvas
 * size and once to paint with a running y. Both passes must advance by the same Layout heights, or
 * the rows no longer fit the canvas.
 */
#include "cli/exposure_sheet.h"

#include <algorithm>
#include <vector>

#include "cli/analyze_report.h"
#include "footage/frame_writer.h"

using namespace speed;

namespace velmo {
namespace {

constexpr Rgb kBackground{24, 24, 26};
constexpr Rgb kHeading{235, 235, 235};
constexpr Rgb kQuiet{150, 150, 150};
constexpr Rgb kHeldLabel{120, 120, 120};
constexpr Rgb kCutLine{220, 40, 40};
// Neighbouring drawings alternate between two colours so that their holds stay apart.
constexpr Rgb kDrawingColours[2] = {{255, 170, 0}, {60, 185, 255}};
// Applied to both the thumbnail and the border of a held frame, so the two darken together.
constexpr double kHeldBrightness = 0.35;

// Sizes of the sheet's parts for one thumbnail reduction.
struct Layout {
  int32_t shrink;      // thumbnails are 160 / shrink x 90 / shrink
  int32_t perRow;      // frames in a full row
  int32_t border;      // cell border around the thumbnail
  int32_t labelScale;  // font scale of the frame numbers
  int32_t tick;        // side of the new-drawing corner tick
  int32_t barHeight;   // the hold bar under the labels
  int32_t gapX = 6, gapY = 10, margin = 16, headingScale = 2;

  int32_t ThumbW() const { return kColorWidth / shrink; }
  int32_t ThumbH() const { return kColorHeight / shrink; }
  int32_t CellW() const { return ThumbW() + 2 * border; }
  int32_t CellH() const { return ThumbH() + 2 * border; }
  int32_t LabelH() const { return kGlyphHeight * labelScale + 6; }
  int32_t PitchX() const { return CellW() + gapX; }
  int32_t PitchY() const { return CellH() + LabelH() + barHeight + gapY; }
  int32_t TextH() const { return kGlyphHeight * headingScale; }
  int32_t HeadingH() const { return TextH() + 12; }
  int32_t CutH() const { return 4 + 12; }
};

// The values fill Layout's first six fields in order, from shrink to barHeight. 601 frames get
// half-size thumbnails, 80 x 45, with 24 to a row; exactly 600 still get full size with 12 to a
// row.
Layout LayoutFor(size_t frames) {
  if (frames > 6000) return Layout{4, 48, 1, 1, 5, 3};
  if (frames > 600) return Layout{2, 24, 2, 1, 8, 4};
  return Layout{1, 12, 3, 2, 14, 5};
}

struct Shot {
  int32_t first;
  int32_t end;  // one past the last frame
  int32_t drawings;
};

// Splits the frames wherever shotIndex changes, so indices 0 0 0 1 1 give the shots [0, 3) and [3,
// 5). No frames give no shots.
std::vector<Shot> ShotsOf(const DrawingList& detection) {
  std::vector<Shot> shots;
  const auto& s = detection.shotIndex;
  for (int32_t i = 0; i < int32_t(s.size()); ++i) {
    // Frame 0 always opens a shot, which is what makes back() valid on the next line.
    if (i == 0 || s[size_t(i)] != s[size_t(i) - 1]) shots.push_back({i, i + 1, 0});
    shots.back().end = i + 1;
  }
  for (int32_t d : detection.drawings) {
    for (Shot& shot : shots) {
      if (d >= shot.first && d < shot.end) ++shot.drawings;
    }
  }
  return shots;
}

// Rounds up so that a partly filled row counts: 25 frames at 12 per row give (25 + 11) / 12 = 3
// rows.
int32_t RowsOf(const Shot& shot, const Layout& l) {
  return (shot.end - shot.first + l.perRow - 1) / l.perRow;
}

// Per frame: the index of the drawing it shows (the last drawing at or before it), or -1.
std::vector<int32_t> OwningDrawing(const DrawingList& detection) {
  std::vector<int32_t> owner(detection.shotIndex.size(), -1);
  // k counts the drawings that start at or before frame i and only moves forward, so the drawings
  // must be in ascending order. Drawings 0 and 3 over five frames give the owners 0 0 0 1 1.
  // Frames before the first drawing keep k at 0 and get -1.
  size_t k = 0;
  for (size_t i = 0; i < owner.size(); ++i) {
    while (k < detection.drawings.size() && size_t(detection.drawings[k]) <= i) ++k;
    owner[i] = int32_t(k) - 1;
  }
  return owner;
}

Rgb Dimmed(Rgb c) {
  // The casts drop the fraction: a channel of 255 becomes 89.
  return Rgb{uint8_t(c.r * kHeldBrightness), uint8_t(c.g * kHeldBrightness), uint8_t(c.b * kHeldBrightness)};
}

// Fills a triangle with its right angle at the top left: each row is one pixel shorter than the
// one above.
void DrawTick(Canvas& canvas, int32_t x, int32_t y, int32_t size, Rgb colour) {
  for (int32_t r = 0; r < size; ++r) FillRect(canvas, x, y + r, size - r, 1, colour);
}

struct FrameCell {
  int32_t frame;
  int32_t x, y;
  bool isDrawing;
  int32_t hold;          // frames held, for a drawing
  bool holdContinues;    // the next frame holds the same drawing and sits in the same row
  Rgb colour;
};

void DrawCell(Canvas& canvas, const FrameCell& c, const std::vector<uint8_t>& thumb, const Layout& l) {
  // The fill covers the whole cell and the thumbnail is drawn over it, which leaves only the
  // border in this colour. The tick comes last so that it lies on the picture.
  FillRect(canvas, c.x, c.y, l.CellW(), l.CellH(), c.isDrawing ? c.colour : Dimmed(c.colour));
  DrawThumbnail(canvas, c.x + l.border, c.y + l.border, thumb, l.shrink, c.isDrawing ? 1.0 : kHeldBrightness);
  if (c.isDrawing) DrawTick(canvas, c.x + l.border, c.y + l.border, l.tick, c.colour);

  const int32_t labelY = c.y + l.CellH() + 3;
  DrawText(canvas, c.x, labelY, std::to_string(c.frame), l.labelScale, c.isDrawing ? kHeading : kHeldLabel);
  // The smallest cells, 42 pixels wide, carry only the frame number.
  if (c.isDrawing && l.shrink < 4) {
    const std::string hold = "X" + std::to_string(c.hold);
    DrawText(canvas, c.x + l.CellW() - TextWidth(hold, l.labelScale), labelY, hold, l.labelScale, c.colour);
  }
  const int32_t barY = c.y + l.CellH() + l.LabelH();
  // Bridging the gap joins this bar to the next cell's, so a hold reads as one line within a row.
  FillRect(canvas, c.x, barY, l.CellW() + (c.holdContinues ? l.gapX : 0), l.barHeight, c.colour);
}

// Shots are numbered from 1 but frames from 0, and the last frame is inclusive: the second shot
// over [24, 48) with 6 drawings reads "SHOT 2   FRAMES 24-47 (24)   6 DRAWINGS".
std::string HeadingOf(const Shot& shot, int32_t index) {
  const int32_t frames = shot.end - shot.first;
  return "SHOT " + std::to_string(index + 1) + "   FRAMES " + std::to_string(shot.first) + "-" +
         std::to_string(shot.end - 1) + " (" + std::to_string(frames) + ")   " +
         std::to_string(shot.drawings) + (shot.drawings == 1 ? " DRAWING" : " DRAWINGS");
}

}  // namespace

Canvas DrawExposureSheet(const ThumbnailList& colorThumbs, const DrawingList& detection,
                         const std::string& title) {
  const size_t n = detection.shotIndex.size();
  const Layout l = LayoutFor(n);
  const std::vector<Shot> shots = ShotsOf(detection);
  const std::vector<int32_t> holds = HoldLengths(detection);
  const std::vector<int32_t> owner = OwningDrawing(detection);
  const std::string legend =
      "BORDER + TICK: NEW DRAWING (XN: HELD N FRAMES)   DIMMED: HELD FRAME   RED LINE: SCENE CUT";

  int32_t columns = 1;
  // A sheet whose shots are all shorter than a full row is only as wide as its longest shot.
  for (const Shot& s : shots) columns = std::max(columns, std::min(l.perRow, s.end - s.first));
  const int32_t textW = std::max(TextWidth(title, l.headingScale), TextWidth(legend, l.headingScale));
  // The last column needs no gap after it: 12 full-size columns take 12 * 172 - 6 = 2058 pixels,
  // plus 32 for the margins. A longer title or legend widens the canvas instead.
  const int32_t width = 2 * l.margin + std::max(columns * l.PitchX() - l.gapX, textW);
  // Two margins and the two text lines, each with the 8 pixels of spacing that y also advances by
  // below.
  int32_t height = l.margin + 2 * (l.TextH() + 8) + l.margin;
  for (size_t k = 0; k < shots.size(); ++k) {
    // The first shot has no cut line above it, so it adds no CutH here, matching the `if (k)` in
    // the painting loop.
    height += (k ? l.CutH() : 0) + l.HeadingH() + RowsOf(shots[k], l) * l.PitchY();
  }

  Canvas canvas(width, height, kBackground);
  int32_t y = l.margin;
  DrawText(canvas, l.margin, y, title, l.headingScale, kHeading);
  y += l.TextH() + 8;
  DrawText(canvas, l.margin, y, legend, l.headingScale, kQuiet);
  y += l.TextH() + 8;

  for (size_t k = 0; k < shots.size(); ++k) {
    const Shot& shot = shots[k];
    if (k) {
      FillRect(canvas, 0, y + 4, width, 4, kCutLine);
      y += l.CutH();
    }
    DrawText(canvas, l.margin, y + 4, HeadingOf(shot, int32_t(k)), l.headingScale, k ? kCutLine : kHeading);
    y += l.HeadingH();
    for (int32_t i = shot.first; i < shot.end; ++i) {
      const int32_t col = (i - shot.first) % l.perRow;
      const int32_t row = (i - shot.first) / l.perRow;
      const int32_t d = owner[size_t(i)];
      FrameCell cell{};
      cell.frame = i;
      cell.x = l.margin + col * l.PitchX();
      cell.y = y + row * l.PitchY();
      cell.isDrawing = d >= 0 && detection.drawings[size_t(d)] == i;
      cell.hold = d >= 0 ? holds[size_t(d)] : 1;
      cell.holdContinues = i + 1 < shot.end && col + 1 < l.perRow && owner[size_t(i) + 1] == d &&
                           detection.drawings[size_t(d)] != i + 1;
      cell.colour = d >= 0 ? kDrawingColours[d % 2] : kHeldLabel;
      // Stands in for the thumbnail when there are fewer thumbnails than frames, so the list is
      // not read past its end.
      const std::vector<uint8_t> none;
      DrawCell(canvas, cell, size_t(i) < colorThumbs.size() ? colorThumbs[size_t(i)] : none, l);
    }
    y += RowsOf(shot, l) * l.PitchY();
  }
  return canvas;
}

bool WriteCanvasPng(const Canvas& canvas, const std::string& path, const std::string& inputPath,
                    bool overwrite, std::string& error) {
  WriterOptions options;
  options.width = canvas.width;
  options.height = canvas.height;
  options.depth = 8;
  options.overwrite = overwrite;
  options.frameCount = 1;
  options.inputPath = inputPath;
  std::unique_ptr<FrameWriter> writer = OpenFrameWriter(path, options, error);
  if (!writer) return false;
  // Filling with 255 makes every pixel opaque; the loop then overwrites just the three colour
  // bytes of each, stepping 3 bytes in the canvas and 4 here.
  std::vector<uint8_t> rgba(size_t(canvas.width) * size_t(canvas.height) * 4, 255);
  for (size_t p = 0, q = 0; p < canvas.rgb.size(); p += 3, q += 4) {
    rgba[q] = canvas.rgb[p];
    rgba[q + 1] = canvas.rgb[p + 1];
    rgba[q + 2] = canvas.rgb[p + 2];
  }
  // Finish runs only after the frame was written; a failure of either makes the result false.
  return writer->WriteFrame(rgba.data(), size_t(canvas.width) * 4, error) && writer->Finish(error);
}

}  // namespace velmo
