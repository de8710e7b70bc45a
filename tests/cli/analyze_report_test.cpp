// The report's pure parts: cuts and hold lengths from a drawing list, JSON literals, the
// count of missing source frames and the share of them refused, and the bitmap text of the
// sheet.
#include "cli/analyze_report.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/canvas.h"
#include "cli/source_report.h"

using namespace speed;

namespace velmo {
namespace {

// Each hold runs from a drawing to the next one or to the end of its shot. In the two-shot case
// drawings 0, 2, 5, 6 give 2 - 0 = 2, 5 - 2 = 3, 6 - 5 = 1 and 10 - 6 = 4. A cut is the first
// frame of a later shot, so frame 0 is not listed.
TEST(AnalyzeReport, HoldsEndAtTheNextDrawingOrTheEndOfTheShot) {
  struct Case {
    DrawingList detection;
    std::vector<int32_t> holds;
    std::vector<int32_t> cuts;
  };
  const std::vector<Case> cases = {
      {{{}, {}}, {}, {}},
      {{{0}, {0}}, {1}, {}},
      // Two shots: frames 0..4 and 5..9; the last drawing of a shot holds to the shot's end.
      {{{0, 2, 5, 6}, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}}, {2, 3, 1, 4}, {5}},
      // Every frame a drawing (removal off).
      {{{0, 1, 2}, {0, 0, 0}}, {1, 1, 1}, {}},
      // Three shots, the middle one a single frame.
      {{{0, 3, 4}, {0, 0, 0, 1, 2, 2, 2, 2, 2}}, {3, 1, 5}, {3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldLengths(c.detection), c.holds);
    EXPECT_EQ(CutFrames(c.detection.shotIndex), c.cuts);
  }
  // The four bins count holds of 1, 2, 3, and 4 or more frames: one 1, two 2s, one 3, and the 4
  // and 7 together in the last bin.
  EXPECT_EQ(HoldHistogram({2, 3, 1, 4, 7, 2}), (std::array<int32_t, 4>{1, 2, 1, 2}));
}

TEST(AnalyzeReport, JsonLiterals) {
  EXPECT_EQ(JsonString("plain.mp4"), "\"plain.mp4\"");
  EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(JsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // Bytes of no UTF-8 character each become the replacement character; whole characters of one
  // to four bytes around them stay as they are.
  const std::pair<std::string, std::string> notUtf8[] = {
      {"caf\xe9.mp4", "caf\\ufffd.mp4"},                      // Latin-1
      {"\xff\xfe", "\\ufffd\\ufffd"},                         // never in UTF-8
      {"a\xc3", "a\\ufffd"},                                   // cut short at the end
      {"\xc3(", "\\ufffd("},                                    // a lead byte without its follower
      {"\x80x", "\\ufffdx"},                                    // a lone continuation byte
      {"\xc0\xaf", "\\ufffd\\ufffd"},                         // an overlong '/'
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},            // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xe2\x82\xac\xf0\x9f\x8e\xac\xe9", "\xe2\x82\xac\xf0\x9f\x8e\xac\\ufffd"},
  };
  for (const auto& [text, escaped] : notUtf8) EXPECT_EQ(JsonString(text), "\"" + escaped + "\"") << escaped;
  EXPECT_EQ(JsonNumber(24.0), "24");
  EXPECT_EQ(JsonNumber(12.5), "12.5");
  EXPECT_EQ(JsonNumber(24000.0 / 1001.0), "23.976023976023978");
  EXPECT_EQ(JsonNumber(std::numeric_limits<double>::infinity()), "null");
}

TEST(AnalyzeReport, JsonHoldsTheKeysInOrder) {
  AnalyzeReport r;
  r.input = "x.mp4";
  r.frames = 3;
  r.fps = 24;
  r.width = 64;
  r.height = 36;
  r.detection = {{0, 2}, {0, 0, 1}};
  const std::string json = JsonText(r);
  EXPECT_EQ(json.rfind("{\n  \"frames\": 3,\n  \"fps\": 24,\n  \"width\": 64,\n  \"height\": 36,\n"
                       "  \"drawings\": [0, 2],\n  \"cuts\": [2],\n  \"shotIndex\": [0, 0, 1],\n"
                       "  \"settings\": {\"removal\": \"fine\", \"sensitivity\": 50, \"shakeRange\": 0, "
                       "\"protectSceneCuts\": true},\n",
                       0),
            0u)
      << json;
}

TEST(AnalyzeReport, JsonGivesEveryFramesCameraOffsetToAHundredthOfAPixel) {
  AnalyzeReport r;
  r.input = "x.mp4";
  r.frames = 3;
  r.detection = {{0}, {0, 0, 0}};
  // Offsets are rounded to the nearest hundredth and written without trailing zeros: 4.004 becomes
  // 4, 8.126 becomes 8.13 and -1/3 becomes -0.33.
  r.camera = {{0, 0}, {4.004, -0.5}, {8.126, -1.0 / 3.0}};
  const std::string json = JsonText(r);
  EXPECT_NE(json.find("\n  \"holds\": [3],\n  \"camera\": [[0, 0], [4, -0.5], [8.13, -0.33]],\n"),
            std::string::npos)
      << json;
}

// Every --removal choice is named alike in the summary, the JSON and the sheet's title.
TEST(AnalyzeReport, NamesTheRemovalChoiceInEveryOutput) {
  struct Case {
    std::string removal, summary, title;
  };
  const Case cases[] = {
      {"off", "(off: every frame is a drawing)", "REMOVAL OFF"},
      {"smart", "(smart, sensitivity 50, shake range auto, cuts protected)", "SMART, SENSITIVITY 50"},
      {"main", "(main subject, sensitivity 50, shake range auto, cuts protected)", "MAIN SUBJECT, SENSITIVITY 50"},
      {"fine", "(smart, fine detail, sensitivity 50, shake range auto, cuts protected)",
       "SMART, FINE DETAIL, SENSITIVITY 50"},
      {"main-fine", "(main subject, fine detail, sensitivity 50, shake range auto, cuts protected)",
       "MAIN SUBJECT, FINE DETAIL, SENSITIVITY 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removal);
    AnalyzeReport r;
    r.input = "clips/x.mp4";
    r.frames = 3;
    r.fps = 24;
    r.detection = {{0, 2}, {0, 0, 1}};
    r.options.removal = c.removal;
    EXPECT_NE(SummaryText(r).find("  drawings:  2 of 3 frames " + c.summary + "\n"), std::string::npos)
        << SummaryText(r);
    EXPECT_NE(JsonText(r).find("\"settings\": {\"removal\": \"" + c.removal + "\", "), std::string::npos);
    EXPECT_EQ(SheetTitle(r), "x.mp4   3 FRAMES AT 24 FPS   2 SHOTS   2 DRAWINGS   " + c.title);
  }
}

TEST(AnalyzeReport, MissingFramesAreReportedOnlyWhenThereAreSome) {
  AnalyzeReport r;
  r.input = "x.mp4";
  r.frames = 3;
  r.fps = 24;
  r.detection = {{0, 2}, {0, 0, 0}};
  const std::string whole = JsonText(r);
  EXPECT_EQ(whole.find("standInFrames"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("cutOffFrames"), std::string::npos) << whole;
  EXPECT_EQ(SummaryText(r).find("missing:"), std::string::npos);

  r.standInFrames = 1;
  r.cutOffFrames = 2;
  const std::string json = JsonText(r);
  EXPECT_NE(json.find("\n  \"standInFrames\": 1,\n  \"cutOffFrames\": 2,\n"), std::string::npos) << json;
  // The other keys are as in a whole source's report.
  std::string without = json;
  // Cuts out the text from the standInFrames key up to the input key, the length being the
  // difference of the two positions. The result equals the whole source's report only if the two
  // missing-frame keys sit together directly before input.
  without.erase(without.find("  \"standInFrames\""), json.find("  \"input\"") - json.find("  \"standInFrames\""));
  EXPECT_EQ(without, whole);
  // The 5 source frames are the 3 in the report plus the 2 cut off; the stood-in frame is already
  // among the 3, so 2 + 1 = 3 could not be read.
  EXPECT_NE(SummaryText(r).find("  missing:   3 of 5 source frames could not be read (2 missing from the file, 1 could "
                                "not be decoded); a neighbouring frame stood in for each one not decoded\n"),
            std::string::npos)
      << SummaryText(r);
}

// The share is (cut off + stood in) / (source frames + cut off), and exactly 2% passes: 20 of 980
// + 20 is 2.0%, while 21 of 979 + 21 is 2.1% and refused. One lost frame of 36 is 2.8% but still
// accepted.
TEST(MissingFrames, MoreThanTwoPercentAndMoreThanOneFrameAreTooMany) {
  struct Case {
    int64_t sourceFrames, cutOff, standIn;
    bool tooMany;
  };
  const Case cases[] = {
      {36, 0, 1, false}, {36, 0, 2, true},    // one frame is always accepted
      {100, 0, 2, false}, {100, 0, 3, true},  // two in a hundred are
      {980, 20, 0, false}, {979, 21, 0, true},  // frames cut off count against the declared length
      {25, 23, 1, true}, {1000, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceFrames) + " " + std::to_string(c.cutOff) + " " + std::to_string(c.standIn));
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((MissingFrames{c.sourceFrames, c.cutOff, c.standIn}.TooMany()), c.tooMany);
  }
  EXPECT_EQ(MissingFrames({25, 23, 1}).RefusalText("nothing written"),
            "24 of 48 source frames could not be read (23 missing from the file, 1 could not be decoded), more than "
            "2% of the source; nothing written");
}

TEST(Canvas, TextIsDrawnInItsColourWithinItsWidth) {
  Canvas canvas(40, 10, Rgb{0, 0, 0});
  DrawText(canvas, 1, 1, "10", 1, Rgb{255, 0, 0});
  // Two glyphs 5 pixels wide with a 1-pixel gap between them: 5 + 1 + 5 = 11.
  EXPECT_EQ(TextWidth("10", 1), 11);
  int32_t lit = 0, outside = 0;
  for (int32_t y = 0; y < canvas.height; ++y) {
    for (int32_t x = 0; x < canvas.width; ++x) {
      const uint8_t* p = &canvas.rgb[(size_t(y) * 40 + size_t(x)) * 3];
      // The background is black and the text pure red, so a zero red byte marks a pixel the text
      // left alone.
      if (p[0] == 0) continue;
      EXPECT_EQ(p[1], 0);
      ++lit;
      // The text starts at (1, 1), so its box ends before x = 1 + 11 and y = 1 + 7.
      if (x < 1 || x >= 12 || y < 1 || y >= 8) ++outside;
    }
  }
  // '1' has 10 lit pixels and '0' has 19 in the 5 x 7 font.
  EXPECT_EQ(lit, 29);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace velmo
