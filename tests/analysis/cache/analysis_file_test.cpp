// The analysis file: what is written is read back exactly, and the reader refuses every file
// that is damaged, cut short, of another version or holding what detection never gives,
// with a reason and without reading outside the bytes or allocating for a length it has not
// checked. The kept fuzz inputs (tests/data/fuzz/analysis_file/) are read here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "analysis/cache/analysis_file.h"

using namespace speed;

namespace {

// Shots start where the list says; frames of a shot count on from its start.
DrawingList Drawings(std::vector<int32_t> drawings, std::vector<int32_t> shotStarts, int32_t frames) {
  DrawingList list;
  list.drawings = std::move(drawings);
  list.shotIndex.assign(size_t(frames), 0);
  for (size_t s = 1; s < shotStarts.size(); ++s)
    for (int32_t f = shotStarts[s]; f < frames; ++f) ++list.shotIndex[size_t(f)];
  return list;
}

// A 12-frame source in two shots (cut at 6), smart, with a camera path that moves in shot 0.
AnalysisFile TwoShots() {
  AnalysisFile a;
  a.source = {123456789ull, 1700000000123456789ll, 0x0123456789abcdefull, 640, 360, 12, {1001, 24000}};
  a.settings.detection = {kDetectionActive, 0.5, -1, true, false, false};
  a.settings.gamma = 1.0f;
  a.drawings = Drawings({0, 2, 4, 6, 9}, {0, 6}, 12);
  a.camera.assign(12, CameraOffset{});
  for (int32_t f = 1; f < 6; ++f) a.camera[size_t(f)] = {0.25 * f, -1.0 / 3.0 * f};
  return a;
}

// The bytes with their length and checksum made right again.
std::string Resigned(std::string bytes) {
  for (int i = 0; i < 8; ++i) bytes[12 + size_t(i)] = char(uint8_t(uint64_t(bytes.size()) >> (8 * i)));
  const uint64_t sum = Fnv1a64(bytes.data(), bytes.size() - 8);
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + size_t(i)] = char(uint8_t(sum >> (8 * i)));
  return bytes;
}

bool Reads(const std::string& bytes, AnalysisFile& out, std::string& error) {
  return ReadAnalysisFile(bytes.data(), bytes.size(), out, error);
}

TEST(AnalysisFile, WhatIsWrittenIsReadBackExactly) {
  std::vector<AnalysisFile> cases;
  cases.push_back(TwoShots());
  {
    AnalysisFile off = TwoShots();  // removal off: every frame, one shot, no move
    off.settings.detection.mode = kDetectionOff;
    off.drawings = Drawings({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0}, 12);
    off.camera.assign(12, CameraOffset{});
    cases.push_back(off);
  }
  {
    AnalysisFile main = TwoShots();  // main subject, cuts not protected, fine detail, linear light
    main.settings.detection = {kDetectionActive, 1.0, 7, false, true, true};
    main.settings.gamma = 2.2f;
    main.drawings = Drawings({0, 6}, {0}, 12);
    main.camera.assign(12, CameraOffset{-0.0, 0.0});
    main.camera[11] = {1e-300, -123.456};
    cases.push_back(main);
  }
  {
    AnalysisFile one = TwoShots();  // a single frame
    one.source.frameCount = 1;
    one.drawings = Drawings({0}, {0}, 1);
    one.camera.assign(1, CameraOffset{});
    cases.push_back(one);
  }
  for (const AnalysisFile& a : cases) {
    const std::string bytes = WriteAnalysisFile(a);
    AnalysisFile back;
    std::string error;
    ASSERT_TRUE(Reads(bytes, back, error)) << error;
    EXPECT_EQ(back, a);
    EXPECT_EQ(std::memcmp(&back.camera.back().x, &a.camera.back().x, sizeof(double)), 0) << "bits kept";
    EXPECT_EQ(WriteAnalysisFile(back), bytes);
  }
}

TEST(AnalysisFile, LayoutIsLittleEndianAfterMagicAndVersion) {
  const std::string bytes = WriteAnalysisFile(TwoShots());
  EXPECT_EQ(bytes.substr(0, 8), "VELMOANL");
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x01\x00\x00\x00", 4));
  // Header, source, settings, 5 drawings, 2 shot starts, 12 camera offsets, checksum.
  const size_t length = 20u + 44u + 23u + 4u + 20u + 4u + 8u + 12u * 16u + 8u;
  EXPECT_EQ(bytes.size(), length);
  EXPECT_EQ(bytes.substr(12, 8), std::string(1, char(length & 0xFF)) + char(length >> 8) + std::string(6, '\0'));
  // The source's file size, 123456789 = 0x075BCD15, comes next.
  EXPECT_EQ(bytes.substr(20, 8), std::string("\x15\xCD\x5B\x07\x00\x00\x00\x00", 8));
}

TEST(AnalysisFile, RefusesWhatDetectionNeverGives) {
  struct Case {
    const char* what;
    void (*change)(AnalysisFile&);
    const char* reason;
  };
  const Case cases[] = {
      {"no width", [](AnalysisFile& a) { a.source.width = 0; }, "source size"},
      {"no frames", [](AnalysisFile& a) { a.source.frameCount = 0; }, "no frames"},
      {"zero scale", [](AnalysisFile& a) { a.source.frameDuration.scale = 0; }, "frame duration"},
      {"unknown mode", [](AnalysisFile& a) { a.settings.detection.mode = 2; }, "removal mode"},
      {"sensitivity NaN", [](AnalysisFile& a) { a.settings.detection.sensitivity = std::nan(""); }, "sensitivity"},
      {"sensitivity 1.5", [](AnalysisFile& a) { a.settings.detection.sensitivity = 1.5; }, "sensitivity"},
      {"shake -2", [](AnalysisFile& a) { a.settings.detection.shakeRadius = -2; }, "shake radius"},
      {"gamma 0", [](AnalysisFile& a) { a.settings.gamma = 0.0f; }, "gamma"},
      {"more drawings than frames", [](AnalysisFile& a) { a.source.frameCount = 4; }, "drawing count"},
      {"no drawings", [](AnalysisFile& a) { a.drawings.drawings.clear(); }, "drawing count"},
      {"not from 0", [](AnalysisFile& a) { a.drawings.drawings[0] = 1; }, "ascending"},
      {"repeated", [](AnalysisFile& a) { a.drawings.drawings[2] = 2; }, "ascending"},
      {"past the end", [](AnalysisFile& a) { a.drawings.drawings.back() = 12; }, "ascending"},
      {"shot without a drawing", [](AnalysisFile& a) { a.drawings = Drawings({0, 2, 4, 6, 9}, {0, 5}, 12); },
       "shot does not start with a drawing"},
      {"shots with cuts unprotected", [](AnalysisFile& a) { a.settings.detection.protectSceneCuts = false; },
       "not protected"},
      {"removal off holding frames",
       [](AnalysisFile& a) {
         a.settings.detection.mode = kDetectionOff;
         a.drawings = Drawings({0, 2, 4, 6, 9}, {0}, 12);
       },
       "every frame"},
      {"camera NaN", [](AnalysisFile& a) { a.camera[3].y = std::nan(""); }, "not a number"},
      {"camera infinite", [](AnalysisFile& a) { a.camera[3].x = std::numeric_limits<double>::infinity(); },
       "not a number"},
      {"camera off at a shot start", [](AnalysisFile& a) { a.camera[6].x = 0.5; }, "start every shot at 0"},
      {"camera path short", [](AnalysisFile& a) { a.camera.pop_back(); }, "camera path is cut short"},
      {"camera path long", [](AnalysisFile& a) { a.camera.push_back({}); }, "after its end"},
  };
  for (const Case& c : cases) {
    AnalysisFile a = TwoShots();
    c.change(a);
    AnalysisFile out;
    std::string error;
    EXPECT_FALSE(Reads(WriteAnalysisFile(a), out, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(AnalysisFile, RefusesOtherFilesVersionsAndDamage) {
  const std::string good = WriteAnalysisFile(TwoShots());
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  std::string version2 = good;
  version2[8] = 2;
  std::string flag2 = good;
  flag2[20 + 44 + 16] = 2;  // protect cuts, after mode, sensitivity and shake radius
  std::string hugeCount = good;
  std::memset(&hugeCount[20 + 44 + 23], 0xFF, 4);  // a drawing count of 4 billion
  std::string flipped = good;
  flipped[100] ^= 0x10;
  const Case cases[] = {
      {"empty", "", "not an analysis file"},
      {"another file", "\x89PNG\r\n\x1a\n and so on", "not an analysis file"},
      {"version 2", Resigned(version2), "version 2; this velmo reads version 1"},
      {"magic and version only", good.substr(0, 12), "cut short"},
      {"cut anywhere", good.substr(0, 100), "cut short (100 of its 323 bytes)"},
      {"longer than it says", good + "x", "bytes after its end"},
      {"a flag of 2", Resigned(flag2), "neither 0 nor 1"},
      {"huge drawing count", Resigned(hugeCount), "drawing count"},
      {"a flipped bit", flipped, "checksum"},
      {"cut before the checksum", Resigned(good.substr(0, good.size() - 16) + std::string(8, '\0')),
       "camera path is cut short"},
      {"bytes after the end", Resigned(good.substr(0, good.size() - 8) + std::string(9, '\0')), "after its end"},
  };
  for (const Case& c : cases) {
    AnalysisFile out;
    std::string error;
    EXPECT_FALSE(Reads(c.bytes, out, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(AnalysisFile, EveryCutAndEveryFlippedByteIsRefused) {
  const std::string good = WriteAnalysisFile(TwoShots());
  for (size_t n = 0; n < good.size(); ++n) {
    AnalysisFile out;
    std::string error;
    // A copy of exactly n bytes, so that a read past them is caught by the sanitizers.
    const std::vector<char> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
    EXPECT_FALSE(ReadAnalysisFile(cut.data(), cut.size(), out, error)) << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    std::string damaged = good;
    damaged[i] = char(damaged[i] ^ 0x01);
    AnalysisFile out;
    std::string error;
    EXPECT_FALSE(Reads(damaged, out, error)) << i;
  }
}

TEST(FrameHash, CoversTheFirstFramesOnly) {
  const std::vector<std::vector<uint8_t>> gray(5, std::vector<uint8_t>(16, 7));
  const std::vector<std::vector<uint8_t>> color(5, std::vector<uint8_t>(12, 9));
  const uint64_t base = FrameHash(gray, color);
  struct Case {
    const char* what;
    size_t frame;
    bool inGray;
    bool changes;
  };
  const Case cases[] = {{"gray of frame 0", 0, true, true},
                        {"colour of frame 2", 2, false, true},
                        {"gray of frame 3", 3, true, false},
                        {"colour of frame 4", 4, false, false}};
  for (const Case& c : cases) {
    auto g = gray;
    auto k = color;
    (c.inGray ? g : k)[c.frame][5] ^= 1;
    EXPECT_EQ(FrameHash(g, k) != base, c.changes) << c.what;
  }
  // A thumbnail's size counts, not only its bytes.
  auto shorter = gray;
  shorter[1].pop_back();
  EXPECT_NE(FrameHash(shorter, color), base);
}

// Inputs kept from fuzzing, and seeds: each is refused or, when read, is exactly what writing
// the result gives (the reader accepts one spelling of every analysis).
TEST(AnalysisFileFuzzInputs, EachIsRefusedOrReadCanonically) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(VELMO_ANALYSIS_FUZZ_DIR))
    if (entry.is_regular_file() && entry.path().extension() == ".fuzz") inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 4u) << "inputs missing from " << VELMO_ANALYSIS_FUZZ_DIR;
  int read = 0;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    AnalysisFile out;
    std::string error;
    if (ReadAnalysisFile(bytes.data(), bytes.size(), out, error)) {
      ++read;
      EXPECT_EQ(WriteAnalysisFile(out), std::string(bytes.begin(), bytes.end())) << input;
    } else {
      EXPECT_FALSE(error.empty()) << input;
    }
  }
  EXPECT_GE(read, 1) << "a valid seed is among the inputs";
}

}  // namespace
