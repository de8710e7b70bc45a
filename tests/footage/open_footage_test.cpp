/*
 * Opens clips made by ffmpeg and checks that a frame index yields the picture drawn for that
 * index, whether requests come shuffled, in order or from several threads. The pictures carry
 * their own proof: coded clips show the index modulo 64, and the deep PNG files hold values
 * computed from frame and position. The fixture makes the shared clips once, and each test opens
 * them by path with its own options. The alpha and colour matrix tests add clips of their own to
 * the same directory.
 */
#include "footage/open_footage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

#include "footage/av_handles.h"
#include "footage_fixture.h"

namespace velmo {
namespace {

using testing::CodeColour;
using testing::CodeSource;
using testing::Ffmpeg;
using testing::FrameCode;
using testing::ScratchDir;

// Places keyframes 50 frames apart with runs of three B-frames, so most frames can be decoded only
// after earlier ones. Turning off scene cuts and adaptive B-frames keeps that layout independent
// of the picture content.
const char* kLongGop = "-x264-params keyint=50:min-keyint=50:scenecut=0:bframes=3:b-adapt=0";

// Exact 16-bit values drawn by ffmpeg's geq into frame n at (x, y).
std::array<uint16_t, 3> Exact16(int n, int x, int y) {
  // These formulas must stay equal to the geq expressions that draw deep_%04d.png. In C++ the
  // remainder of a negative number is negative, hence the added 65536 in blue: n = 65, y = 0 gives
  // -830, then 64706.
  return {uint16_t((n * 2053 + x * 97 + y * 13) % 65536), uint16_t((n * 4099 + x * 31) % 65536),
          uint16_t(((65535 - n * 1021 - y * 7) % 65536 + 65536) % 65536)};
}

// Clips shared by the tests of this file, made once.
class FootageClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const ScratchDir& d = *dir_;
    // The chain stops at the first ffmpeg run that fails and leaves ok_ false. The two offset
    // clips start their timestamps above zero, yet their first picture must still be frame 0.
    ok_ = Ffmpeg(CodeSource(64, 48, "24") + " -frames:v 120 -c:v libx264 -pix_fmt yuv420p " +
                 kLongGop + " " + d / "bframes.mp4") &&
          // MPEG-TS starts its clock at 1.4 s.
          Ffmpeg(CodeSource(64, 48, "24") + " -frames:v 90 -c:v libx264 -pix_fmt yuv420p " +
                 kLongGop + " -f mpegts " + d / "offset.ts") &&
          Ffmpeg(CodeSource(64, 48, "24") + " -frames:v 70 -c:v libx264 -pix_fmt yuv420p " +
                 kLongGop + " -output_ts_offset 7.5 " + d / "offset.mkv") &&
          Ffmpeg(CodeSource(64, 48, "24000/1001") + " -frames:v 10 -c:v libx264 -pix_fmt yuv420p " +
                 d / "ntsc.mp4") &&
          Ffmpeg("-f lavfi -i \"color=black:s=7x5:r=24,format=gbrp16le,"
                 "geq=r='mod(N*2053+X*97+Y*13\\,65536)':g='mod(N*4099+X*31\\,65536)':"
                 "b='mod(65535-N*1021-Y*7\\,65536)'\" -frames:v 40 -pix_fmt rgb48be " +
                 d / "deep_%04d.png") &&
          Ffmpeg(CodeSource(32, 16, "24") + " -frames:v 30 -pix_fmt gbrpf32le -c:v exr " +
                 d / "float_%03d.exr");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure here makes googletest skip the test body, so no test runs on missing clips.
  void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the test clips"; }

  // A failed open is recorded but doesn't end the test, so callers must check the result before
  // using it. It also has to come with a message in error.
  static std::unique_ptr<Footage> Open(const std::string& path, FootageOptions o = {}) {
    std::string error;
    std::unique_ptr<Footage> f = OpenFootage(path, o, error);
    EXPECT_TRUE(f) << path << ": " << error;
    EXPECT_TRUE(f || !error.empty());
    return f;
  }

  static ScratchDir* dir_;
  static bool ok_;
};
ScratchDir* FootageClips::dir_ = nullptr;
bool FootageClips::ok_ = false;

// True when some packet is shown before one decoded ahead of it (the clip has B-frames).
bool Reorders(const std::string& path) {
  AVFormatContext* raw = nullptr;
  // A clip that can't be opened counts as not reordered, which fails the caller's expectation.
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
  av::Input input(raw);
  av::Packet p = av::MakePacket();
  int64_t maxPts = INT64_MIN;
  bool reorder = false;
  while (av_read_frame(raw, p.get()) >= 0) {
    // Packets arrive in decoding order, so timestamps 0, 4, 2 reveal a reorder at 2.
    // AV_NOPTS_VALUE is the lowest int64_t and would look like one too, so packets without a
    // timestamp are passed over.
    if (p->pts != AV_NOPTS_VALUE && p->pts < maxPts) reorder = true;
    if (p->pts != AV_NOPTS_VALUE) maxPts = std::max(maxPts, p->pts);
    // av_read_frame hands over a new reference each time, so the old one has to be released first
    // or it leaks.
    av_packet_unref(p.get());
  }
  return reorder;
}

// Returns each index from 0 to n - 1 once; the fixed seed makes a failing order repeatable with
// the same standard library.
std::vector<int32_t> Shuffled(int32_t n, unsigned seed) {
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

struct ClipCase {
  const char* file;
  int32_t frames;
  bool isFloat;
  bool reorders;
};

TEST_F(FootageClips, EveryFrameExactInRandomOrderThenSequential) {
  const ClipCase cases[] = {
      {"bframes.mp4", 120, false, true},
      {"offset.ts", 90, false, true},
      {"offset.mkv", 70, false, true},
      {"float_%03d.exr", 30, true, false},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = *dir_ / c.file;
    if (c.reorders) {
      EXPECT_TRUE(Reorders(path)) << "the clip should have B-frames";
    }
    FootageOptions o;
    o.cacheFrames = 2;  // so that requests really decode
    std::unique_ptr<Footage> f = Open(path, o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->FrameCount(), c.frames);
    EXPECT_EQ(f->IsFloat(), c.isFloat);
    std::string error;
    for (int32_t i : Shuffled(c.frames, 7)) {
      auto frame = f->Frame(i, error);
      ASSERT_TRUE(frame) << "frame " << i << ": " << error;
      // Frame 70, for example, has to show code 6.
      EXPECT_EQ(FrameCode(*frame), i % 64) << "frame " << i;
    }
    // Starting at a third puts the first request inside a group: frame 40 of bframes.mp4 lies
    // between the keyframes at 0 and 50.
    for (int32_t i = c.frames / 3; i < c.frames; ++i) {
      auto frame = f->Frame(i, error);
      ASSERT_TRUE(frame) << "frame " << i << ": " << error;
      EXPECT_EQ(FrameCode(*frame), i % 64) << "frame " << i;
    }
  }
}

// Requests in order start the read-ahead; a step back, skips and closing the footage while it
// decodes must all leave every frame exact.
TEST_F(FootageClips, ReadingAheadOfInOrderRequestsStaysExact) {
  const std::string path = *dir_ / "bframes.mp4";
  std::string error;
  // A failed ASSERT_TRUE returns from the lambda only, so the test carries on with its next list.
  // The list is taken by value, which lets the caller clear and refill its own.
  auto expectFrames = [&](Footage& f, std::vector<int32_t> order) {
    for (int32_t i : order) {
      auto frame = f.Frame(i, error);
      ASSERT_TRUE(frame) << "frame " << i << ": " << error;
      EXPECT_EQ(FrameCode(*frame), i % 64) << "frame " << i;
    }
  };
  {
    std::unique_ptr<Footage> f = Open(path);
    ASSERT_TRUE(f);
    std::vector<int32_t> order(120);
    std::iota(order.begin(), order.end(), 0);
    expectFrames(*f, order);
    // Back to an earlier group, then forward in steps of three, then each frame twice.
    order.clear();
    for (int32_t i = 10; i < 60; i += 3) order.push_back(i);
    for (int32_t i = 60; i < 80; ++i) order.insert(order.end(), {i, i});
    expectFrames(*f, order);
  }
  // Requests run from frame 50 to 50 + stop, so the footage is closed after 2, 4 and 21 frames.
  for (int32_t stop : {1, 3, 20}) {
    std::unique_ptr<Footage> f = Open(path);
    ASSERT_TRUE(f);
    std::vector<int32_t> order(size_t(stop) + 1);
    std::iota(order.begin(), order.end(), 50);
    expectFrames(*f, order);  // the footage closes while it reads ahead
  }
}

TEST_F(FootageClips, SixteenBitPngSequenceIsExact) {
  std::unique_ptr<Footage> f = Open(*dir_ / "deep_%04d.png");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->FrameCount(), 40);
  EXPECT_EQ(f->Width(), 7);
  EXPECT_EQ(f->Height(), 5);
  EXPECT_FALSE(f->HasAlpha());
  // No inputFps is given here, so 24/1 is the rate that default options lead to.
  EXPECT_EQ(f->FrameRate().num, 24);
  EXPECT_EQ(f->FrameRate().den, 1);
  std::string error;
  for (int32_t i : Shuffled(40, 3)) {
    auto frame = f->Frame(i, error);
    ASSERT_TRUE(frame) << error;
    // The first file is number 1: frame i is the file numbered i + 1, drawn as N = i.
    const std::vector<uint16_t> rgba = frame->Rgba16();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        // Pixels are four interleaved values in rows without padding: (2, 1) starts at (1 * 7 + 2)
        // * 4 = 36.
        const uint16_t* p = &rgba[(size_t(y) * 7 + size_t(x)) * 4];
        const auto want = Exact16(i, x, y);
        ASSERT_EQ(p[0], want[0]) << i << " " << x << "," << y;
        ASSERT_EQ(p[1], want[1]);
        ASSERT_EQ(p[2], want[2]);
        // The files have no alpha channel, so the fourth value must be fully opaque.
        ASSERT_EQ(p[3], 65535);
      }
  }
}

TEST_F(FootageClips, RatesAreReportedExactly) {
  std::unique_ptr<Footage> ntsc = Open(*dir_ / "ntsc.mp4");
  ASSERT_TRUE(ntsc);
  // The rate must survive as a fraction; a rounded 23.976 would not give these two numbers.
  EXPECT_EQ(ntsc->FrameRate().num, 24000);
  EXPECT_EQ(ntsc->FrameRate().den, 1001);
  FootageOptions o;
  // The given rate must win for a sequence, although these files were generated at 24.
  o.inputFps = {30000, 1001};
  std::unique_ptr<Footage> seq = Open(*dir_ / "float_%03d.exr", o);
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->FrameRate().num, 30000);
  EXPECT_EQ(seq->FrameRate().den, 1001);
}

TEST_F(FootageClips, ConcurrentRequestsGetTheirOwnFrames) {
  for (const char* file : {"bframes.mp4", "deep_%04d.png"}) {
    SCOPED_TRACE(file);
    FootageOptions o;
    // Four threads share a cache of three frames, so a frame one thread still holds may be pushed
    // out by the others.
    o.cacheFrames = 3;
    std::unique_ptr<Footage> f = Open(*dir_ / file, o);
    ASSERT_TRUE(f);
    const bool png = std::string(file).find("png") != std::string::npos;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Each thread follows its own shuffled order, and t is copied because the loop goes on
    // changing it.
    for (unsigned t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::string error;
        for (int32_t i : Shuffled(f->FrameCount(), 100 + t)) {
          auto frame = f->Frame(i, error);
          // One red value identifies a PNG frame: at (0, 0) it is i * 2053 modulo 65536, which
          // differs for all 40 frames. A null frame counts as wrong.
          const bool right = frame && (png ? frame->Rgba16()[0] == Exact16(i, 0, 0)[0]
                                           : FrameCode(*frame) == i % 64);
          if (!right) ++wrong;
        }
      });
    // The threads use f, error counts and options of this scope, so they must end before wrong is
    // read and f is destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

TEST_F(FootageClips, EightBitAlphaWidensExactly) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i \"color=black:s=6x4:r=24,format=rgba,"
                     "geq=r='X*40':g='Y*60':b='255-X*9':a='X*20+Y*50'\" -frames:v 1 " +
                     *dir_ / "alpha.png"));
  std::unique_ptr<Footage> f = Open(*dir_ / "alpha.png");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->FrameCount(), 1);
  EXPECT_TRUE(f->HasAlpha());
  std::string error;
  auto frame = f->Frame(0, error);
  ASSERT_TRUE(frame) << error;
  const std::vector<uint16_t> rgba = frame->Rgba16();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint16_t* p = &rgba[(size_t(y) * 6 + size_t(x)) * 4];
      // Multiplying by 257 repeats the byte in both halves, so 255 becomes exactly 65535 and 200
      // becomes 51400. Colour must not be scaled by alpha: at (0, 0) alpha is 0 while blue stays
      // 65535.
      EXPECT_EQ(p[0], x * 40 * 257);
      EXPECT_EQ(p[1], y * 60 * 257);
      EXPECT_EQ(p[2], (255 - x * 9) * 257);
      EXPECT_EQ(p[3], (x * 20 + y * 50) * 257);
    }
}

TEST_F(FootageClips, UndeclaredMatrixFollowsTheSize) {
  // Untagged clips converted with the matrix a reader should assume for their size, and a
  // small clip that declares BT.709.
  struct Case {
    const char* file;
    int width, height;
    const char* matrix;
    bool tag;
  } cases[] = {{"sd.mp4", 320, 240, "bt601", false},
               {"hd.mp4", 1280, 720, "bt709", false},
               {"tagged.mp4", 320, 240, "bt709", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = *dir_ / c.file;
    // The scale filter picks the matrix used for the pixels, while -colorspace declares it in the
    // stream. For tagged.mp4 the declaration must win over the BT.601 that its small size would
    // suggest.
    ASSERT_TRUE(Ffmpeg(CodeSource(c.width, c.height, "24") + " -frames:v 8 -vf scale=out_color_matrix=" +
                       c.matrix + ":out_range=tv -c:v libx264 -pix_fmt yuv420p " +
                       (c.tag ? "-colorspace bt709 " : "") + path));
    std::unique_ptr<Footage> f = Open(path);
    ASSERT_TRUE(f);
    std::string error;
    for (int32_t i : {1, 6}) {
      auto frame = f->Frame(i, error);
      ASSERT_TRUE(frame) << error;
      // Index of the first value of the centre pixel; at 320x240 that is (120 * 320 + 160) * 4 =
      // 154240.
      const size_t at = (size_t(c.height / 2) * size_t(c.width) + size_t(c.width / 2)) * 4;
      const std::vector<uint16_t> rgba = frame->Rgba16();
      // Dividing by 257 returns to the 8-bit scale of CodeColour. The margin of 2.5 is there
      // because limited-range YUV and lossy x264 coding don't keep colours exact.
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(rgba[at + size_t(ch)] / 257.0, CodeColour(i)[size_t(ch)], 2.5)
            << "frame " << i << " channel " << ch;
      EXPECT_EQ(rgba[at + 3], 65535);
    }
  }
}

}  // namespace
}  // namespace velmo
