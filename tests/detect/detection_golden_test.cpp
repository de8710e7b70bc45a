// Detection must give the same drawings on every system and build. The thumbnails here come
// from integer arithmetic only (our own hash, no library generator, no floating point), so
// that every system sees the same bytes; the expected lists were produced once and are
// checked in. A difference means the detection's arithmetic is not the same everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "detect/detection.h"

using namespace speed;

namespace {

// A 32-bit integer hash with good avalanche: the generator of every "random" value below.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

uint32_t Lattice(int32_t cx, int32_t cy, uint32_t seed) {
  return Mix(uint32_t(cx) * 0x9E3779B1u + Mix(uint32_t(cy) * 0x85EBCA77u + seed)) & 0xFFu;
}

int32_t FloorDiv(int32_t a, int32_t b) { return (a >= 0 ? a : a - b + 1) / b; }

// Lattice values every `cell` pixels, blended bilinearly in integers: 0..255.
int32_t Smooth(int32_t x, int32_t y, uint32_t seed, int32_t cell) {
  const int32_t gx = FloorDiv(x, cell), gy = FloorDiv(y, cell);
  const int32_t fx = x - gx * cell, fy = y - gy * cell;
  const int32_t top = int32_t(Lattice(gx, gy, seed)) * (cell - fx) + int32_t(Lattice(gx + 1, gy, seed)) * fx;
  const int32_t bottom =
      int32_t(Lattice(gx, gy + 1, seed)) * (cell - fx) + int32_t(Lattice(gx + 1, gy + 1, seed)) * fx;
  return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

// A textured surface, 30..230.
int32_t Texture(int32_t x, int32_t y, uint32_t seed) {
  return 30 + (Smooth(x, y, seed, 12) * 130 + Smooth(x, y, seed ^ 0x5A5Au, 4) * 70) / 255;
}

struct Rect {
  int32_t x, y, width, height;
  bool Contains(int32_t px, int32_t py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// What one frame shows, in picture coordinates; the camera moves the picture by (camX, camY).
struct FrameSpec {
  uint32_t background;
  Rect character;
  uint32_t characterDrawing;
  Rect prop;  // a smaller secondary element with its own timing
  uint32_t propDrawing;
  Rect patch;  // a part of the character redrawn on its own: changes of graded size
  uint32_t patchDrawing;
  int32_t camX, camY;
  uint32_t grain;  // seed of a +-2 sensor noise; 0 for none
};

// Picture value at gray-thumbnail pixel (fx, fy).
int32_t Picture(const FrameSpec& f, int32_t fx, int32_t fy) {
  const int32_t x = fx - f.camX, y = fy - f.camY;
  int32_t v;
  if (f.patch.Contains(x, y)) {
    v = 255 - Texture(x, y, f.patchDrawing * 6007u + 3u);
  } else if (f.character.Contains(x, y)) {
    v = 255 - Texture(x, y, f.characterDrawing * 7919u + 5u);
  } else if (f.prop.Contains(x, y)) {
    v = Texture(x * 2, y * 2, f.propDrawing * 104729u + 11u);
  } else {
    v = Texture(x, y, f.background);
  }
  if (f.grain) v += int32_t(Mix(uint32_t(fy * kGrayWidth + fx) ^ Mix(f.grain)) % 5u) - 2;
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

GrayThumbnail Gray(const FrameSpec& f) {
  GrayThumbnail g(kGraySize);
  for (int32_t y = 0; y < kGrayHeight; ++y) {
    for (int32_t x = 0; x < kGrayWidth; ++x) g[size_t(y) * kGrayWidth + size_t(x)] = uint8_t(Picture(f, x, y));
  }
  return g;
}

// Each colour cell covers 2 x 2 gray pixels; the channels tint the picture differently per
// surface so that the colour measures see what the gray ones see.
ColorThumbnail Color(const FrameSpec& f) {
  ColorThumbnail c(kColorSize);
  for (int32_t y = 0; y < kColorHeight; ++y) {
    for (int32_t x = 0; x < kColorWidth; ++x) {
      int32_t sum = 0;
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) sum += Picture(f, 2 * x + dx, 2 * y + dy);
      const int32_t v = sum / 4;
      const int32_t tint = int32_t(f.background % 7u) * 9;
      uint8_t* px = &c[(size_t(y) * kColorWidth + size_t(x)) * 3];
      px[0] = uint8_t(v);
      px[1] = uint8_t((v * 3 + tint) / 4);
      px[2] = uint8_t(255 - (v + tint) / 2);
    }
  }
  return c;
}

// Five shots, 70 frames: a pan with the character on 2s; a still shot with a prop that
// changes while the character holds; a shaking camera with irregular drawings and grain; a
// slow drift with a pause; and a still character of which only parts of graded size are
// redrawn, near the decision limits, so that the sensitivity matters.
std::vector<FrameSpec> Scenes() {
  std::vector<FrameSpec> frames;
  const Rect character{100, 40, 120, 110};
  const Rect prop{250, 20, 50, 50};
  const Rect none{0, 0, 0, 0};
  for (int32_t f = 0; f < 14; ++f) {
    frames.push_back({3, character, uint32_t(100 + f / 2), prop, 1, none, 0, f, 0, 0});
  }
  const int32_t propAt[] = {0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  for (int32_t f = 0; f < 14; ++f) {
    frames.push_back({17, character, uint32_t(200 + f / 3), {240, 10, 75, 80}, uint32_t(50 + propAt[f]),
                      none, 0, 0, 0, 0});
  }
  const int32_t drawingAt[] = {0, 0, 1, 1, 1, 2, 3, 3, 3, 3, 4, 4, 5, 5};
  for (int32_t f = 0; f < 14; ++f) {
    const uint32_t h = Mix(uint32_t(f) + 900u);
    frames.push_back({29, {90, 50, 130, 100}, uint32_t(300 + drawingAt[f]), prop, 2, none, 0,
                      int32_t(h % 5u) - 2, int32_t((h >> 8) % 3u) - 1, uint32_t(f + 1)});
  }
  const int32_t lateAt[] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3};
  for (int32_t f = 0; f < 14; ++f) {
    frames.push_back({41, {60, 30, 150, 130}, uint32_t(400 + lateAt[f]), {10, 120, 40, 40},
                      uint32_t(70 + f / 4), none, 0, -f / 3, f / 5, 0});
  }
  // Patch sizes 4, 8, 12, ... pixels square, each redrawn once, with grain on every frame.
  for (int32_t f = 0; f < 14; ++f) {
    const int32_t side = 4 + 4 * (f / 2);
    frames.push_back({53, character, 500, prop, 3, {150, 80, side, side}, uint32_t(600 + f / 2), 0, 0,
                      uint32_t(100 + f)});
  }
  return frames;
}

struct Thumbnails {
  ThumbnailList gray, color;
};

const Thumbnails& SceneThumbnails() {
  static const Thumbnails thumbs = [] {
    Thumbnails t;
    for (const FrameSpec& f : Scenes()) {
      t.gray.push_back(Gray(f));
      t.color.push_back(Color(f));
    }
    return t;
  }();
  return thumbs;
}

// The inputs themselves: a hash of every byte, so that a changed generator shows as such and
// not as a detection difference.
uint32_t Digest(const ThumbnailList& list) {
  uint32_t h = 2166136261u;
  for (const auto& t : list)
    for (uint8_t b : t) h = (h ^ b) * 16777619u;
  return h;
}

TEST(DetectionGolden, SyntheticThumbnailsAreTheSameEverywhere) {
  EXPECT_EQ(Digest(SceneThumbnails().gray), 0x99D66239u);
  EXPECT_EQ(Digest(SceneThumbnails().color), 0xFD55F362u);
}

struct GoldenCase {
  bool mainSubjectOnly;
  double sensitivity;
  bool withColor;
  std::vector<int32_t> drawings;
};

// Five shots of 14 frames each, whatever the settings.
const std::vector<int32_t> kGoldenShots = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Smart takes the prop's changes (22, 25) at full sensitivity; Main Subject Only vetoes them.
// Of the redrawn parts, the 20 and 28 pixel squares (64, 68) count from medium sensitivity on.
const std::vector<int32_t> kLow = {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 23, 26,
                                   28, 30, 33, 34, 38, 40, 42, 46, 48, 54, 56};
const std::vector<int32_t> kMedium = {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 23, 26, 28,
                                      30, 33, 34, 38, 40, 42, 46, 48, 54, 56, 64, 68};
const std::vector<int32_t> kSmartHigh = {0, 2, 4, 6, 8, 10, 12, 14, 17, 20, 22, 23, 25, 26,
                                         28, 30, 33, 34, 38, 40, 42, 46, 48, 54, 56, 64, 68};

TEST(DetectionGolden, DrawingListsMatchTheCheckedInResults) {
  const GoldenCase cases[] = {
      {false, 0.0, false, kLow}, {false, 0.5, false, kMedium}, {false, 1.0, false, kSmartHigh},
      {false, 0.0, true, kLow},  {false, 0.5, true, kMedium},  {false, 1.0, true, kSmartHigh},
      {true, 0.0, false, kLow},  {true, 0.5, false, kMedium},  {true, 1.0, false, kMedium},
      {true, 0.0, true, kLow},   {true, 0.5, true, kMedium},   {true, 1.0, true, kMedium},
  };
  const Thumbnails& thumbs = SceneThumbnails();
  for (const GoldenCase& c : cases) {
    DetectionSettings settings;
    settings.mode = kDetectionActive;
    settings.sensitivity = c.sensitivity;
    settings.shakeRadius = -1;
    settings.protectSceneCuts = true;
    settings.mainSubjectOnly = c.mainSubjectOnly;
    const DrawingList got = DetectDrawings(thumbs.gray, c.withColor ? thumbs.color : ThumbnailList{}, settings);
    const std::string label = std::string(c.mainSubjectOnly ? "Main Subject Only" : "Smart") + " at " +
                              std::to_string(c.sensitivity) + (c.withColor ? " with colour" : "");
    EXPECT_EQ(got.drawings, c.drawings) << label;
    EXPECT_EQ(got.shotIndex, kGoldenShots) << label;
  }
}

}  // namespace
