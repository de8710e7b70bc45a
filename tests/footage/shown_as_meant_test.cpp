// Videos read the way they are meant to be seen: turned as their display matrix asks, and
// variable-rate clips at one constant rate with every frame at its own time.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "footage/open_footage.h"
#include "footage/rotated_footage.h"
#include "footage_fixture.h"

namespace velmo {
namespace {

using testing::CodeSource;
using testing::Ffmpeg;
using testing::FrameCode;
using testing::ScratchDir;
using testing::Unpacked;

// A 3 x 2 frame whose pixel at (x, y) holds 10 * y + x in every sample.
DecodedFrame Numbered(bool isFloat) {
  DecodedFrame f;
  f.width = 3;
  f.height = 2;
  f.isFloat = isFloat;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) {
        if (isFloat)
          f.rgbaF.push_back(float(10 * y + x));
        else
          f.rgba16.push_back(uint16_t(10 * y + x));
      }
  return f;
}

TEST(RotatedFootage, TurnsPicturesClockwise) {
  struct Case {
    int32_t clockwise;
    int32_t width, height;
    std::vector<int> numbers;  // the turned picture's rows, top first
  };
  const std::vector<Case> cases = {
      {90, 2, 3, {10, 0, 11, 1, 12, 2}},
      {180, 3, 2, {12, 11, 10, 2, 1, 0}},
      {270, 2, 3, {2, 12, 1, 11, 0, 10}},
  };
  for (bool isFloat : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.clockwise) + (isFloat ? " float" : " 16-bit"));
      DecodedFrame turned;
      TurnFrame(Numbered(isFloat), c.clockwise, turned);
      ASSERT_EQ(turned.width, c.width);
      ASSERT_EQ(turned.height, c.height);
      for (size_t i = 0; i < c.numbers.size(); ++i) {
        const double v = isFloat ? turned.rgbaF[i * 4 + 1] : turned.rgba16[i * 4 + 1];
        EXPECT_EQ(v, c.numbers[i]) << "pixel " << i;
      }
    }
  }
}

// The 8-bit colour of a decoded frame at (x, y).
std::array<int, 3> Colour(const DecodedFrame& f, int x, int y) {
  const std::vector<uint16_t> rgba = f.Rgba16();
  const size_t at = (size_t(y) * size_t(f.width) + size_t(x)) * 4;
  return {rgba[at] / 257, rgba[at + 1] / 257, rgba[at + 2] / 257};
}

// A clip whose four quarters have four colours, stored with a display matrix that turns it by
// `rotate` (the ffmpeg command's tag); compared with what the ffmpeg command itself shows of it,
// which is what players show.
TEST(RotatedFootage, ClipsAreShownAsTheirDisplayMatrixAsks) {
  ScratchDir dir;
  ASSERT_TRUE(Ffmpeg("-f lavfi -i \"color=black:s=64x48:r=24,format=rgb24,geq=r='255*lt(X\\,32)':"
                     "g='255*lt(Y\\,24)':b='255*gte(X\\,32)*gte(Y\\,24)'\" -frames:v 3 -c:v libx264 -crf 0 "
                     "-pix_fmt yuv444p " + dir / "quarters.mp4"));
  for (int rotate : {90, 180, 270}) {
    SCOPED_TRACE(rotate);
    const std::string clip = dir / ("turned" + std::to_string(rotate) + ".mp4");
    const std::string shown = dir / ("shown" + std::to_string(rotate) + ".png");
    ASSERT_TRUE(Ffmpeg("-i " + dir / "quarters.mp4" + " -c copy -metadata:s:v rotate=" + std::to_string(rotate) +
                       " " + clip));
    ASSERT_TRUE(Ffmpeg("-i " + clip + " -frames:v 1 " + shown));
    std::string error;
    FootageNotes notes;
    std::unique_ptr<Footage> footage = OpenFootage(clip, {}, error, &notes);
    ASSERT_TRUE(footage) << error;
    std::unique_ptr<Footage> reference = OpenFootage(shown, {}, error);
    ASSERT_TRUE(reference) << error;
    EXPECT_NE(notes.rotation, 0);
    EXPECT_EQ(footage->Width(), rotate == 180 ? 64 : 48);
    ASSERT_EQ(footage->Width(), reference->Width());
    ASSERT_EQ(footage->Height(), reference->Height());
    for (int32_t index : {0, 2, 0}) {
      const auto frame = footage->Frame(index, error);
      ASSERT_TRUE(frame) << error;
      ASSERT_EQ(frame->width, footage->Width());
      const auto expected = reference->Frame(0, error);
      ASSERT_TRUE(expected) << error;
      // The middle of each quarter.
      for (int qy : {1, 3})
        for (int qx : {1, 3}) {
          const int x = qx * frame->width / 4, y = qy * frame->height / 4;
          const auto got = Colour(*frame, x, y), want = Colour(*expected, x, y);
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 3) << "at " << x << "," << y;
        }
    }
  }
}

// 24 frames at 24 fps, then 24 at 8 fps: each frame carries its number in its colour.
std::string MakeTwentyFourThenEight(const ScratchDir& dir, const std::string& extension) {
  const std::string path = dir / ("vfr." + extension);
  const bool made = Ffmpeg(CodeSource(32, 32, "24") + " -frames:v 48 -vf \"setpts='if(lt(N,24),N/24,1+(N-24)/8)/TB'\" "
                           "-fps_mode passthrough -c:v libx264 -pix_fmt yuv444p " + path);
  return made ? path : "";
}

TEST(VariableRateFootage, FramesAreReadAtTheirOwnTimes) {
  ScratchDir dir;
  for (const std::string extension : {"mp4", "mkv"}) {
    SCOPED_TRACE(extension);
    const std::string path = MakeTwentyFourThenEight(dir, extension);
    ASSERT_FALSE(path.empty());
    std::string error;
    FootageNotes notes;
    std::unique_ptr<Footage> footage = OpenFootage(path, {}, error, &notes);
    ASSERT_TRUE(footage) << error;
    EXPECT_TRUE(notes.variableRate);
    EXPECT_EQ(footage->FrameRate().num, 24);
    EXPECT_EQ(footage->FrameRate().den, 1);
    // Each 8 fps frame stays on screen for three ticks of 1/24 s, the last for its own duration.
    ASSERT_EQ(footage->FrameCount(), 94);
    for (int32_t k : {0, 23, 24, 25, 26, 27, 93, 50, 1}) {
      const auto frame = footage->Frame(k, error);
      ASSERT_TRUE(frame) << error;
      EXPECT_EQ(FrameCode(*frame), k < 24 ? k : 24 + (k - 24) / 3) << "tick " << k;
    }
  }
}

TEST(VariableRateFootage, ConstantRateClipsAreReadFrameByFrame) {
  ScratchDir dir;
  // The same frames at one rate, in containers that keep exact times and in one that rounds
  // them to milliseconds.
  for (const std::string file : {"cfr.mp4", "cfr.mkv", "ntsc.mkv"}) {
    SCOPED_TRACE(file);
    const std::string rate = file == "ntsc.mkv" ? "24000/1001" : "24";
    ASSERT_TRUE(Ffmpeg(CodeSource(32, 32, rate) + " -frames:v 48 -c:v libx264 -pix_fmt yuv444p " + dir / file));
    std::string error;
    FootageNotes notes;
    std::unique_ptr<Footage> footage = OpenFootage(dir / file, {}, error, &notes);
    ASSERT_TRUE(footage) << error;
    EXPECT_FALSE(notes.variableRate);
    EXPECT_EQ(notes.rotation, 0);
    EXPECT_EQ(notes.cutOff, 0);
    ASSERT_EQ(footage->FrameCount(), 48);
    for (int32_t i : {0, 1, 24, 47}) {
      const auto frame = footage->Frame(i, error);
      ASSERT_TRUE(frame) << error;
      EXPECT_EQ(FrameCode(*Unpacked(frame)), i);
    }
  }
}

}  // namespace
}  // namespace velmo
