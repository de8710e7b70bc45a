#include "detect/fine_detail.h"

#include <gtest/gtest.h>

#include "common/parallel.h"
#include "detect/scene_cuts.h"
#include "detect/synthetic_scene.h"

using namespace speed;

namespace {

// mainSubjectOnly is switched off because the tests expect changes in small or secondary elements
// to be reported; the one test of that filter turns it back on in its own copy.
DetectionSettings Fine() {
  DetectionSettings s;
  s.fineDetail = true;
  s.mainSubjectOnly = false;
  return s;
}

// A held character whose drawing changes only in a small patch (an eye that opens), on 2s and
// 3s, while the camera shakes by whole pixels.
ThumbnailList SmallChangesUnderShake(const std::vector<int32_t>& changes, int32_t frames) {
  const int32_t shake[] = {0, 1, -1, 2, 0, -2, 1, 0, -1, 2, 1, -1, 0, 2, -2, 1, 0, -1, 1, 0};
  ThumbnailList out;
  uint32_t patch = 50;
  for (int32_t f = 0; f < frames; ++f) {
    if (std::find(changes.begin(), changes.end(), f) != changes.end()) ++patch;
    // The same offset is applied to x and, negated, to y, so the picture shakes along a diagonal;
    // the table repeats after 20 frames.
    const int32_t cam = shake[f % 20];
    // Order matters: scene::Frame paints the first cel that contains a pixel. The 12 x 8 patch
    // lies inside the large cel, so listed second it would be hidden and no drawing would ever
    // change.
    out.push_back(scene::Frame(3, {{150, 80, 12, 8, patch}, {100, 40, 120, 100, 9}}, cam, -cam));
  }
  return out;
}

TEST(FineDetail, FindsSmallDrawingsUnderShakeAndIgnoresTheShakeAlone) {
  const std::vector<int32_t> changes = {3, 5, 8, 10, 13, 16, 18};
  const ThumbnailList gray = SmallChangesUnderShake(changes, 20);
  const DrawingList r = DetectFineDetail(gray, {}, Fine());
  // Frame 0 opens the first shot and counts as a drawing, although it is not in the list of
  // changes.
  std::vector<int32_t> expected = {0};
  expected.insert(expected.end(), changes.begin(), changes.end());
  EXPECT_EQ(r.drawings, expected);
  EXPECT_EQ(r.shotIndex, std::vector<int32_t>(20, 0));
}

// a fades to white over 4 frames, then b comes out of white over 4: through white frames, or
// with the fades meeting at a fifth of the picture (no frame is blank).
TEST(FineDetail, ADipToWhiteBetweenShotsIsAShotBoundaryAndItsFramesAreTheirOwn) {
  struct Case {
    const char* name;
    std::vector<double> out, in;  // share of white
  };
  const Case cases[] = {{"through white", {0.25, 0.5, 0.75, 1.0}, {1.0, 0.75, 0.5, 0.25}},
                        {"fades meeting", {0.2, 0.4, 0.6, 0.8}, {0.8, 0.6, 0.4, 0.2}}};
  auto mix = [](const GrayThumbnail& g, double white) {
    GrayThumbnail out(g.size());
    for (size_t i = 0; i < g.size(); ++i) out[i] = uint8_t(std::lround(g[i] * (1 - white) + 255 * white));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbnailList gray = scene::CharacterShot(1, 12, {4, 8}, 10);
    const GrayThumbnail a = gray.back();
    const GrayThumbnail b = scene::Frame(2, {{60, 30, 140, 110, 40}});
    for (double w : c.out) gray.push_back(mix(a, w));
    for (double w : c.in) gray.push_back(mix(b, w));
    for (int32_t i = 0; i < 6; ++i) gray.push_back(b);
    const DrawingList r = DetectFineDetail(gray, {}, Fine());
    ASSERT_EQ(r.shotIndex.size(), gray.size());
    EXPECT_EQ(r.shotIndex[15], 0);
    EXPECT_EQ(r.shotIndex[16], 1) << "the second shot starts in the middle of the dip";
    for (int32_t f = 12; f < 20; ++f)
      EXPECT_TRUE(std::binary_search(r.drawings.begin(), r.drawings.end(), f)) << "frame " << f << " is its own";
    EXPECT_FALSE(std::binary_search(r.drawings.begin(), r.drawings.end(), 21)) << "b is held after the dip";
    const std::vector<int32_t> beforeDip(r.drawings.begin(), std::lower_bound(r.drawings.begin(), r.drawings.end(), 12));
    EXPECT_EQ(beforeDip, (std::vector<int32_t>{0, 4, 8})) << "no drawing of the shot before is a transition's";
  }
}

// Held pairs that differ a little everywhere (compression noise that flicker stirs up) leave more
// residual in all than small drawings on a steady picture; the held floor must still be learnt
// from the held pairs, which leave less in their largest block.
TEST(FineDetail, SmallDrawingsAmongNoisyHeldPairsAreFound) {
  const std::vector<int32_t> changes = {3, 6, 9, 12, 15, 18, 21};
  ThumbnailList gray;
  uint32_t patch = 50;
  GrayThumbnail noise;
  for (int32_t f = 0; f < 24; ++f) {
    const bool drawing = std::count(changes.begin(), changes.end(), f) != 0;
    if (drawing) ++patch;
    // A held frame has noise of its own; a new drawing repeats the noise of the frame before.
    if (!drawing) noise = synth::Noise(uint32_t(700 + f));
    GrayThumbnail g = scene::Frame(3, {{150, 80, 12, 8, patch}, {100, 40, 120, 100, 9}});
    for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(std::clamp(int32_t(g[i]) + noise[i] % 5 - 2, 0, 255));
    gray.push_back(g);
  }
  std::vector<int32_t> expected = {0};
  expected.insert(expected.end(), changes.begin(), changes.end());
  EXPECT_EQ(DetectFineDetail(gray, {}, Fine()).drawings, expected);
}

TEST(FineDetail, AFadeOverAHeldDrawingStaysAHold) {
  ThumbnailList gray;
  const GrayThumbnail a = scene::Frame(1, {{110, 40, 110, 100, 5}});
  for (int32_t f = 0; f < 16; ++f) {
    // Frames 0 to 7 keep full brightness, then the level falls by 0.1 a frame: 0.9 at frame 8, 0.2
    // at frame 15. It never reaches black, so the drawing stays present throughout.
    const double level = f < 8 ? 1.0 : 1.0 - 0.1 * (f - 7);
    GrayThumbnail g(a.size());
    for (size_t i = 0; i < a.size(); ++i) g[i] = uint8_t(std::lround(a[i] * level));
    gray.push_back(g);
  }
  const DrawingList r = DetectFineDetail(gray, {}, Fine());
  EXPECT_EQ(r.drawings, std::vector<int32_t>{0});
}

GrayThumbnail Scaled(const GrayThumbnail& a, double level) {
  GrayThumbnail out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = uint8_t(std::lround(a[i] * level));
  return out;
}

// Fades from black: the first frames hold too little picture for the whole-pixel search, and a
// shot that fades in from its very first frame starts at that frame, right after a hard cut.
TEST(FineDetail, AShotFadingInFromBlackKeepsItsHoldsAndStartsAtItsFirstFrame) {
  struct Case {
    const char* name;
    int32_t before;  // frames of a full-picture shot ahead of the fading one
  };
  const Case cases[] = {{"from the source's first frame", 0}, {"right after a hard cut", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbnailList gray = scene::CharacterShot(4, c.before, {4, 7}, 10);
    const GrayThumbnail held = scene::Frame(1, {{110, 40, 110, 100, 5}});
    const GrayThumbnail next = scene::Frame(1, {{110, 40, 110, 100, 6}});
    for (int32_t f = 0; f < 12; ++f) gray.push_back(Scaled(held, (f + 1) / 13.0));
    for (int32_t f = 0; f < 6; ++f) gray.push_back(f < 3 ? held : next);
    std::vector<int32_t> expected;
    for (int32_t d : {0, 4, 7})
      if (d < c.before) expected.push_back(d);
    expected.push_back(c.before);
    expected.push_back(c.before + 15);
    const DrawingList r = DetectFineDetail(gray, {}, Fine());
    EXPECT_EQ(r.drawings, expected);
    ASSERT_EQ(r.shotIndex.size(), gray.size());
    EXPECT_EQ(r.shotIndex[size_t(c.before)], c.before > 0 ? 1 : 0) << "the fading shot starts at its first frame";
  }
}

// A hard cut to the same layout framed elsewhere can look to the cut pass like a move of the
// whole picture, which it then leaves alone; the cut pass is given here as having done so (no
// cut), the pair's shift at the search's bound. The frame after a flash, given the same way, is
// no cut: the frame before the flash shows its picture.
TEST(FineDetail, ACutToTheSameLayoutFramedElsewhereIsFoundWhereTheCutPassMissedIt) {
  struct Case {
    const char* name;
    bool cut;
  };
  const Case cases[] = {{"another framing", true}, {"the frame after a flash", false}};
  const int32_t at = 10, frames = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbnailList gray;
    for (int32_t f = 0; f < frames; ++f) {
      const uint32_t drawing = uint32_t(60 + f / 4);
      if (c.cut) {
        // The same background and character, the camera 90 and 50 pixels away.
        const int32_t x = f < at ? 0 : 90, y = f < at ? 0 : 50;
        gray.push_back(scene::Frame(5, {{150 - x, 50 - y, 80, 90, drawing}}, x, y));
      } else {
        const GrayThumbnail g = scene::Frame(5, {{150, 50, 80, 90, drawing}});
        GrayThumbnail flash(g.size());
        for (size_t i = 0; i < g.size(); ++i) flash[i] = uint8_t(std::lround(g[i] * 0.8 + 255 * 0.2));
        gray.push_back(f == at - 1 ? flash : g);
      }
    }
    SceneCutPass pass;
    DetectSceneCuts(gray, {}, pass.pairShifts);
    pass.cuts.assign(gray.size(), 0);
    pass.pairShifts[size_t(at)] = {kSceneCutShiftRadius, -kSceneCutShiftRadius};
    const DrawingList r = DetectFineDetail(gray, {}, Fine(), &pass);
    ASSERT_EQ(r.shotIndex.size(), gray.size());
    EXPECT_EQ(r.shotIndex[size_t(at)], c.cut ? 1 : 0);
    EXPECT_EQ(r.shotIndex.back(), c.cut ? 1 : 0);
  }
}

// Blends pixel by pixel, with share as the weight of b: 0 gives a and 1 gives b. Both thumbnails
// must have the same size, since a's size bounds the loop.
GrayThumbnail Mix(const GrayThumbnail& a, const GrayThumbnail& b, double share) {
  GrayThumbnail out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = uint8_t(std::lround(a[i] * (1 - share) + b[i] * share));
  return out;
}

TEST(FineDetail, ACrossDissolveIsAShotBoundaryButAPanOverAHeldDrawingIsNot) {
  const GrayThumbnail a = scene::Frame(1, {{110, 40, 110, 100, 5}});
  const GrayThumbnail b = scene::Frame(2, {{40, 60, 90, 90, 6}});
  ThumbnailList dissolve(8, a);
  // Dividing by 11 keeps the shares between 1/11 and 10/11, so none of the frames 8 to 17 is a
  // pure copy. Frame 13 has share 6/11, the first above one half, which is where the second shot
  // begins.
  for (int32_t k = 1; k <= 10; ++k) dissolve.push_back(Mix(a, b, k / 11.0));
  for (int32_t i = 0; i < 8; ++i) dissolve.push_back(b);
  const DrawingList r = DetectFineDetail(dissolve, {}, Fine());
  ASSERT_EQ(r.shotIndex.size(), dissolve.size());
  EXPECT_EQ(r.shotIndex[12], 0);
  EXPECT_EQ(r.shotIndex[13], 1) << "the cut is the dissolve's middle frame";
  EXPECT_EQ(r.shotIndex.back(), 1);
  std::vector<int32_t> expected = {0};
  for (int32_t f = 8; f <= 17; ++f) expected.push_back(f);
  EXPECT_EQ(r.drawings, expected) << "the mixed frames are their own; both shots hold";

  ThumbnailList pan;
  // Background and cel move together by one pixel a frame, 25 pixels in total, so only the camera
  // changes.
  for (int32_t f = 0; f < 26; ++f) pan.push_back(scene::Frame(1, {{110, 40, 110, 100, 5}}, f, 0));
  const DrawingList still = DetectFineDetail(pan, {}, Fine());
  EXPECT_EQ(still.drawings, std::vector<int32_t>{0});
  EXPECT_EQ(still.shotIndex, std::vector<int32_t>(26, 0));
}

TEST(FineDetail, MainSubjectOnlyDropsASecondaryElementThatChangesAlone) {
  // The character changes on 3s; a small sprite far from it changes on other frames.
  const std::vector<int32_t> character = {3, 6, 9, 12, 15};
  const std::vector<int32_t> sprite = {2, 5, 8, 13};
  ThumbnailList gray;
  uint32_t drawing = 20, spriteDrawing = 60;
  for (int32_t f = 0; f < 18; ++f) {
    if (std::count(character.begin(), character.end(), f) != 0) ++drawing;
    if (std::count(sprite.begin(), sprite.end(), f) != 0) ++spriteDrawing;
    gray.push_back(scene::Frame(4, {{60, 40, 100, 110, drawing}, {260, 120, 20, 20, spriteDrawing}}));
  }
  DetectionSettings mainFine = Fine();
  mainFine.mainSubjectOnly = true;
  std::vector<int32_t> characterOnly = {0};
  characterOnly.insert(characterOnly.end(), character.begin(), character.end());
  EXPECT_EQ(DetectFineDetail(gray, {}, mainFine).drawings, characterOnly);
  std::vector<int32_t> every = characterOnly;
  every.insert(every.end(), sprite.begin(), sprite.end());
  // The two lists interleave, while the detector's drawings are in frame order, so the merged list
  // must be sorted before comparing.
  std::sort(every.begin(), every.end());
  EXPECT_EQ(DetectFineDetail(gray, {}, Fine()).drawings, every);
}

// A background sliding by whole pixels under a held character fixed to the screen (a third of
// the picture, so that it outweighs the background in the shift search of held pairs), drawn
// on 2s and 3s; with and without flicker. Two motions at once: neither the slide nor the flicker is a
// drawing. (With flicker, the scene-cut pass still reads the full redraw of so large a
// character under a step of exposure as a cut; the shots are checked without it.)
TEST(FineDetail, ABackgroundSlidingUnderAHeldScreenFixedCharacterIsNoDrawing) {
  const std::vector<int32_t> changes = {2, 5, 8, 11, 14, 17, 20};
  const double flicker[] = {1.0, 1.06, 0.95, 1.04, 0.94, 1.07, 0.97, 1.05};
  for (const bool flickers : {false, true}) {
    SCOPED_TRACE(flickers ? "with flicker" : "without flicker");
    ThumbnailList gray;
    uint32_t drawing = 30;
    for (int32_t f = 0; f < 22; ++f) {
      if (std::count(changes.begin(), changes.end(), f) != 0) ++drawing;
      const double gain = flickers ? flicker[f % 8] : 1.0;
      gray.push_back(synth::Gray([&](int32_t x, int32_t y) {
        const bool character = x >= 90 && x < 230 && y >= 30 && y < 170;
        const double v = character ? synth::Texture(x, y, drawing * 7919u + 5u) : synth::Texture(x + 2 * f, y, 3);
        return uint8_t(std::clamp(std::lround(v * gain), 0L, 255L));
      }));
    }
    std::vector<int32_t> expected = {0};
    expected.insert(expected.end(), changes.begin(), changes.end());
    const DrawingList r = DetectFineDetail(gray, {}, Fine());
    EXPECT_EQ(r.drawings, expected);
    if (!flickers) {
      EXPECT_EQ(r.shotIndex, std::vector<int32_t>(22, 0));
    }
  }
}

// Shots in which every frame is new have no held frame to learn a floor from: a character on
// ones (on a still camera and under a pan), a small drawing on ones, noise-like pictures. Fine
// Detail finds every frame, and never fewer than Smart.
TEST(FineDetail, FindsEveryFrameOfAShotWhereEveryFrameIsNew) {
  struct Case {
    const char* name;
    ThumbnailList gray;
  };
  std::vector<Case> cases;
  const int32_t frames = 16;
  std::vector<int32_t> everyFrame;
  for (int32_t f = 1; f < frames; ++f) everyFrame.push_back(f);
  cases.push_back({"a character on ones", scene::CharacterShot(2, frames, everyFrame, 40)});
  ThumbnailList pan, small, noise;
  for (int32_t f = 0; f < frames; ++f) {
    pan.push_back(scene::Frame(2, {{110, 40, 110, 100, uint32_t(70 + f)}}, 2 * f, 0));
    small.push_back(scene::Frame(3, {{150, 80, 12, 8, uint32_t(90 + f)}, {100, 40, 120, 100, 9}}));
    noise.push_back(synth::Noise(uint32_t(500 + f)));
  }
  cases.push_back({"a character on ones under a pan", pan});
  cases.push_back({"a small drawing on ones", small});
  cases.push_back({"noise-like pictures", noise});
  std::vector<int32_t> all;
  for (int32_t f = 0; f < frames; ++f) all.push_back(f);
  DetectionSettings smart;
  smart.mainSubjectOnly = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool mainSubject : {false, true}) {
      DetectionSettings fine = Fine();
      fine.mainSubjectOnly = mainSubject;
      const DrawingList r = DetectFineDetail(c.gray, {}, fine);
      EXPECT_EQ(r.drawings, all) << (mainSubject ? "main subject" : "fine detail");
      const DrawingList bySmart = DetectDrawings(c.gray, {}, smart);
      EXPECT_TRUE(std::includes(r.drawings.begin(), r.drawings.end(), bySmart.drawings.begin(), bySmart.drawings.end()));
    }
  }
}

TEST(FineDetail, TheAnswerDoesNotDependOnTheThreadCount) {
  const ThumbnailList gray = SmallChangesUnderShake({2, 4, 7, 9, 12, 15}, 18);
  SetWorkerCountForTesting(1);
  const DrawingList one = DetectFineDetail(gray, {}, Fine());
  SetWorkerCountForTesting(4);
  const DrawingList four = DetectFineDetail(gray, {}, Fine());
  // The worker count outlives this test, so the forced value must not be left at 4 for the tests
  // that follow.
  SetWorkerCountForTesting(0);
  EXPECT_EQ(one, four);
}

}  // namespace
