/*
 * Writes made-up host frames with a FrameWriter, then opens the result with OpenFootage and
 * compares samples, packets or folder contents with what was handed in. A typical test goes from
 * MakeHostFrame through WriteClip to Footage::Frame, with Expected16 turning each input sample
 * into the 16-bit value the reader should give. Other tests work on the writer directly: they drop
 * it before Finish, put files in its way or ask for something it must refuse, then look at the
 * error text and the listing of the scratch folder. A written file is opened for reading only
 * after Finish has succeeded, and each test keeps its files in a ScratchDir of its own.
 */
#include "footage/frame_writer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "footage/open_footage.h"
#include "footage_fixture.h"

namespace velmo {
namespace {

using testing::ScratchDir;

// A frame as the host hands it over: RGBA rows with padding after each row.
struct HostFrame {
  // Bits per sample: 8 is a byte, 16 a uint16_t whose full scale is 32768, and 32 a float. Code
  // that tests for 8 and 16 treats every other value as float.
  int depth = 8;
  int width = 0, height = 0;
  // Distance between row starts, padding included. It has to be set before At or Set is used, as
  // both compute their offsets from it.
  size_t rowBytes = 0;
  std::vector<uint8_t> bytes;

  size_t SampleBytes() const { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }
  // Sample c of pixel (x, y) as a double in the input's own scale.
  double At(int x, int y, int c) const {
    // For a 16-bit frame 64 wide a row takes 64 * 4 * 2 + 24 = 536 bytes, so channel 2 of pixel
    // (3, 1) lies at 536 + (12 + 2) * 2 = 564. Neither At nor Set checks bounds.
    const uint8_t* p = bytes.data() + rowBytes * size_t(y) + (size_t(x) * 4 + size_t(c)) * SampleBytes();
    if (depth == 8) return *p;
    if (depth == 16) {
      uint16_t v;
      // Copied out byte by byte because the buffer is an array of uint8_t; reading it through a
      // uint16_t pointer would break the aliasing rules. The float below is handled the same way.
      std::memcpy(&v, p, 2);
      return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  // The integer depths cut off the fraction instead of rounding, and v must already fit the sample
  // type, since converting an out-of-range double to an integer is undefined.
  void Set(int x, int y, int c, double v) {
    uint8_t* p = bytes.data() + rowBytes * size_t(y) + (size_t(x) * 4 + size_t(c)) * SampleBytes();
    if (depth == 8) {
      *p = uint8_t(v);
    } else if (depth == 16) {
      const uint16_t s = uint16_t(v);
      std::memcpy(p, &s, 2);
    } else {
      const float f = float(v);
      std::memcpy(p, &f, 4);
    }
  }
};

// Random samples over the whole range of the depth (floats also outside 0..1), or a smooth
// picture that lossy coding keeps close, moved by the frame number.
HostFrame MakeHostFrame(int depth, int width, int height, int n, bool smooth) {
  // The frame number also seeds the generator, so the same arguments give the same picture again
  // within a run, while another n gives another picture.
  HostFrame f;
  f.depth = depth;
  f.width = width;
  f.height = height;
  // The 24 extra bytes make the stride differ from the packed width. A writer that ignored
  // rowBytes would take the 0xEE padding for samples and shift every row after the first.
  f.rowBytes = size_t(width) * 4 * f.SampleBytes() + 24;
  f.bytes.assign(f.rowBytes * size_t(height), 0xEE);
  std::mt19937 rng(unsigned(1000 + n));
  // Full scale in the input's own units. For 16 bits that is 32768 and not 65535, and the random
  // branch below can draw 32768 itself.
  const double max = depth == 8 ? 255 : depth == 16 ? 32768 : 1.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        double v;
        if (smooth) {
          // The slopes keep every colour inside 0..1 at the sizes used here: with x = 63, y = 47
          // and n = 4 the three come to 0.595, 0.582 and 0.407. Much larger pictures would run out
          // of range.
          const double base[4] = {0.2 + 0.005 * x + 0.02 * n, 0.3 + 0.006 * y,
                                  0.8 - 0.004 * x - 0.003 * y, 1.0};
          // Integer depths round to a whole level, floats to a thousandth. For x = 10 and n = 1
          // the first channel is 0.27, which gives 68.85 and so 69 in 8 bits, and stays 0.27 as a
          // float.
          v = std::round(base[c] * max * (depth == 32 ? 1000 : 1)) / (depth == 32 ? 1000 : 1);
        } else if (depth == 32) {
          // Values below 0 and above 1 show that a float format keeps them and that a 16-bit
          // integer result clamps them.
          v = std::uniform_real_distribution<double>(-0.25, 1.5)(rng);
        } else {
          v = double(std::uniform_int_distribution<int>(0, int(max))(rng));
        }
        f.Set(x, y, c, v);
      }
  return f;
}

// What a 16-bit reader must give back for an input sample written to a 16-bit file.
uint16_t Expected16(const HostFrame& f, double v) {
  // 257 is 65535 / 255, so 0 stays 0 and 255 becomes exactly 65535 with no rounding.
  if (f.depth == 8) return uint16_t(v * 257);
  // Adding half the divisor before the cast cuts off the fraction rounds to the nearest value:
  // 16384 becomes 32768, 1 becomes 2, and 32768 gives 65535.5, which the cast brings to 65535.
  if (f.depth == 16) return uint16_t((std::min(v, 32768.0) * 65535 + 16384) / 32768);
  // Float input is clamped before scaling, so -0.25 is expected as 0 and 1.5 as 65535.
  return uint16_t(std::lround(std::clamp(double(float(v)), 0.0, 1.0) * 65535.0));
}

// One output file with its writer options and how closely it must match. The extension picks the
// container or image format, and a % in the name marks an image sequence.
struct RoundTrip {
  const char* file;
  int depth;
  // Only the option passed to the writer. Whether the samples must match exactly is decided by
  // tolerance: the PNG, TIFF and EXR cases leave this off and are still compared exactly.
  bool lossless;
  // When false, the reader must return full opacity whatever alpha the input frame held.
  bool alpha;
  double tolerance;  // 0: exact; else the largest error allowed, in 8-bit levels
};

// Lossy coding of small 4:2:0 pictures errs most at corners; on average it must stay close.
constexpr double kLossyMeanError = 1.5;

// Stops at the first failure and returns false. The writer is destroyed on return, so a caller can
// open the file straight away. A wrong frame count also gives false, but then nothing here fills
// in `error`.
bool WriteClip(const std::string& path, const WriterOptions& o, const std::vector<HostFrame>& frames,
               std::string& error) {
  std::unique_ptr<FrameWriter> w = OpenFrameWriter(path, o, error);
  if (!w) return false;
  for (const HostFrame& f : frames)
    if (!w->WriteFrame(f.bytes.data(), f.rowBytes, error)) return false;
  return w->Finish(error) && w->FramesWritten() == int64_t(frames.size());
}

// Each case writes five frames and reads them back one sample at a time. EXR results are compared
// as floats, the other exact cases as 16-bit values, and lossy ones by their largest and mean
// error.
TEST(FrameWriter, RoundTripsThroughTheReader) {
  const RoundTrip cases[] = {
      {"lossless8.mkv", 8, true, true, 0},
      {"lossless8.mp4", 8, true, false, 0},
      {"deep16.mkv", 16, false, true, 0},
      {"deepfloat.mkv", 32, false, false, 0},
      {"p8_%04d.png", 8, false, true, 0},
      {"p16_%04d.png", 16, false, true, 0},
      {"t16_%04d.tif", 16, false, false, 0},
      {"f_%04d.exr", 32, false, true, 0},
      {"h_%04d.exr", 16, false, false, 0},
      {"lossy8.mp4", 8, false, false, 8},
      {"lossy8.mkv", 8, false, false, 8},
      {"lossy10.mp4", 16, false, false, 8},
      {"lossyfloat.mp4", 32, false, false, 8},
  };
  ScratchDir dir;
  const int width = 64, height = 48, count = 5;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.file);
    const bool exact = c.tolerance == 0;
    std::vector<HostFrame> frames;
    // Exact cases get random samples, which exercise the whole range. Lossy ones get the smooth
    // picture, because noise would exceed any useful tolerance.
    for (int n = 0; n < count; ++n) frames.push_back(MakeHostFrame(c.depth, width, height, n, !exact));
    WriterOptions o;
    o.width = width;
    o.height = height;
    o.depth = c.depth;
    o.lossless = c.lossless;
    o.alpha = c.alpha;
    o.rate = {24000, 1001};
    o.threads = 1;
    std::string error;
    ASSERT_TRUE(WriteClip(dir / c.file, o, frames, error)) << error;

    std::unique_ptr<Footage> f = OpenFootage(dir / c.file, {}, error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->FrameCount(), count);
    EXPECT_EQ(f->Width(), width);
    EXPECT_EQ(f->Height(), height);
    const bool sequence = std::string(c.file).find('%') != std::string::npos;
    // A folder of numbered images is not asked for its rate; only a container is expected to carry
    // 24000/1001 through unrounded.
    if (!sequence) {
      EXPECT_EQ(f->FrameRate().num, 24000);
      EXPECT_EQ(f->FrameRate().den, 1001);
    }
    const bool exr = std::string(c.file).ends_with(".exr");
    EXPECT_EQ(f->IsFloat(), exr);
    // Frames are read last to first, so the reader cannot pass by merely decoding forward and has
    // to find each frame by its number.
    for (int n = count - 1; n >= 0; --n) {
      auto got = testing::Unpacked(f->Frame(n, error));
      ASSERT_TRUE(got) << error;
      const HostFrame& in = frames[size_t(n)];
      int bad = 0;
      double errorSum = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(ch);
            const bool opaque = ch == 3 && !c.alpha;
            const double v = in.At(x, y, ch);
            bool ok;
            if (exr) {
              // The same scaling as the input depth implies, but in float and without clamping: a
              // 16-bit 32768 becomes 1.0, and a float sample of 1.5 stays 1.5.
              const float want = opaque ? 1.0f
                                 : c.depth == 32 ? float(v)
                                 : c.depth == 16 ? float(v) / 32768.0f
                                                 : float(v) / 255.0f;
              // Compares the bits, so even a difference in the last place of the float counts as
              // an error.
              ok = std::memcmp(&got->rgbaF[at], &want, 4) == 0;
            } else if (exact) {
              ok = got->rgba16[at] == (opaque ? 65535 : Expected16(in, v));
            } else {
              // Dividing by 257 brings 16-bit values to 8-bit levels, the unit of the tolerance: a
              // difference of 514 counts as 2 levels.
              const double e =
                  std::abs(got->rgba16[at] / 257.0 - (opaque ? 255 : Expected16(in, v) / 257.0));
              errorSum += e;
              ok = e <= c.tolerance;
            }
            // Counts every wrong sample but reports just the first three of each frame, which
            // keeps a broken format from flooding the log with up to 12288 messages.
            if (!ok && ++bad <= 3)
              ADD_FAILURE() << "frame " << n << " (" << x << "," << y << ") channel " << ch
                            << ": wrote " << v << ", read "
                            << (exr ? got->rgbaF[at] : got->rgba16[at]);
          }
      EXPECT_EQ(bad, 0) << "frame " << n;
      if (!exact) {
        // The mean runs over all four channels. With 64 x 48 x 4 = 12288 samples the summed error
        // may reach 18432 levels, and no single sample may exceed the case's tolerance.
        EXPECT_LE(errorSum / (width * height * 4), kLossyMeanError) << "frame " << n;
      }
    }
  }
}

// 16-bit and float renders written to the codecs that keep 10 bits or more come back with the
// precision of 10 bits, alpha included where the format holds it: 10-bit YUV leaves a mean
// residual of about 20 to 40 in 16-bit units per channel, 8-bit RGB 64 and 8-bit YUV over 120.
TEST(FrameWriter, DeepCodecsKeepMoreThanEightBits) {
  struct Case {
    const char* file;
    const char* codec;
    const char* pixFmt;
    int depth;
    bool alpha;
    // The limit of 48 lies above the residual that 10-bit YUV leaves and below the 64 of 8-bit
    // RGB, so a silent fall to 8 bits anywhere on the way fails the test.
    double meanError;  // residual in 16-bit units, per channel (ResidualAfterLinearFit)
  } cases[] = {
      {"pr422.mov", "prores", "", 16, false, 48},
      {"pr4444.mov", "prores4444", "", 16, true, 48},
      {"pr4444float.mkv", "prores4444", "", 32, true, 48},
      {"ffv1yuv.mkv", "ffv1", "yuv444p10le", 16, false, 48},
      {"ffv1yuva.mkv", "ffv1", "yuva444p10le", 32, true, 48},
  };
  ScratchDir dir;
  const int width = 64, height = 48, count = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<HostFrame> frames;
    for (int n = 0; n < count; ++n) {
      // The smooth picture has constant alpha, which would hide lost precision. The ramp put over
      // it runs from 3/120 = 0.025 to 113/120, about 0.94, and so touches neither end of the
      // range.
      frames.push_back(MakeHostFrame(c.depth, width, height, n, true));
      // A ramp in alpha, so that its precision shows too.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          frames.back().Set(x, y, 3, c.depth == 32 ? (x + y + 3) / 120.0 : (x + y + 3) * 32768.0 / 120.0);
    }
    WriterOptions o;
    o.width = width;
    o.height = height;
    o.depth = c.depth;
    o.alpha = c.alpha;
    o.codec = c.codec;
    o.pixFmt = c.pixFmt;
    o.threads = 1;
    std::string error;
    ASSERT_TRUE(WriteClip(dir / c.file, o, frames, error)) << error;
    std::unique_ptr<Footage> f = OpenFootage(dir / c.file, {}, error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->HasAlpha(), c.alpha);
    for (int n = 0; n < count; ++n) {
      auto got = testing::Unpacked(f->Frame(n, error));
      ASSERT_TRUE(got) << error;
      // Alpha is compared only where the case stores it. Each channel is judged by itself, so a
      // poor one cannot hide behind the others.
      for (int ch = 0; ch < (c.alpha ? 4 : 3); ++ch) {
        std::vector<double> want, read;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            want.push_back(Expected16(frames[size_t(n)], frames[size_t(n)].At(x, y, ch)));
            read.push_back(got->rgba16[(size_t(y) * width + size_t(x)) * 4 + size_t(ch)]);
          }
        EXPECT_LE(testing::ResidualAfterLinearFit(want, read), c.meanError) << "frame " << n << " channel " << ch;
      }
    }
  }
}

// The same frame with its channels as A, R, G, B, as the host's worlds keep them.
HostFrame ToArgb(const HostFrame& rgba) {
  // Starts as a copy to keep depth, size, stride and padding. Samples are then read from the
  // untouched original, as moving them within one buffer would overwrite channels not yet read.
  HostFrame argb = rgba;
  // Each channel moves up by one and alpha wraps round to the front: R goes from 0 to 1, G to 2, B
  // to 3, and A from 3 to (3 + 1) % 4 = 0.
  for (int y = 0; y < rgba.height; ++y)
    for (int x = 0; x < rgba.width; ++x)
      for (int c = 0; c < 4; ++c) argb.Set(x, y, (c + 1) % 4, rgba.At(x, y, c));
  return argb;
}

// Every path of the writer (RGB, float, direct 4:2:0, libswscale from 8 and 16 bits) gives
// the same pictures for ARGB frames as for their RGBA copies.
TEST(FrameWriter, ArgbFramesGiveWhatTheirRgbaCopiesGive) {
  struct Case {
    const char* file;
    int depth;
    bool lossless, alpha;
    int width, height;
  } cases[] = {
      {"lossless8.mkv", 8, true, true, 64, 48},   {"p16_%04d.png", 16, false, true, 64, 48},
      {"f_%04d.exr", 32, false, true, 64, 48},    {"yuv420.mp4", 8, false, false, 64, 48},
      {"yuv444.mp4", 8, false, false, 63, 47},    {"deep.mp4", 16, false, false, 64, 48},
      {"deepfloat.mp4", 32, false, false, 64, 48},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<HostFrame> rgba, argb;
    for (int n = 0; n < 3; ++n) {
      // Random samples serve even for the lossy files here, because the two outputs are compared
      // with each other and not with the input.
      rgba.push_back(MakeHostFrame(c.depth, c.width, c.height, n, false));
      argb.push_back(ToArgb(rgba.back()));
    }
    WriterOptions o;
    o.width = c.width;
    o.height = c.height;
    o.depth = c.depth;
    o.lossless = c.lossless;
    o.alpha = c.alpha;
    o.threads = 1;
    std::string error;
    const std::string a = dir / (std::string("rgba_") + c.file), b = dir / (std::string("argb_") + c.file);
    ASSERT_TRUE(WriteClip(a, o, rgba, error)) << error;
    // The only option that changes between the two writes, so a difference in the decoded frames
    // comes from the channel order.
    o.argb = true;
    ASSERT_TRUE(WriteClip(b, o, argb, error)) << error;
    std::unique_ptr<Footage> fa = OpenFootage(a, {}, error), fb = OpenFootage(b, {}, error);
    ASSERT_TRUE(fa && fb) << error;
    for (int n = 0; n < 3; ++n) {
      auto pa = testing::Unpacked(fa->Frame(n, error));
      auto pb = testing::Unpacked(fb->Frame(n, error));
      ASSERT_TRUE(pa && pb) << error;
      EXPECT_EQ(pa->rgba16, pb->rgba16) << "frame " << n;
      EXPECT_EQ(pa->rgbaF, pb->rgbaF) << "frame " << n;
    }
  }
}

// Every packet of a file's first stream with its times, in order: what a container holds of
// the pictures (Matroska files also carry a random segment identity of their own).
std::string Packets(const std::string& path) {
  // Returns an empty string when the file cannot be opened. Two unreadable files would therefore
  // compare equal, so a caller has to check that the result has some length.
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return "";
  std::string all;
  AVPacket* packet = av_packet_alloc();
  // A negative result ends the loop both at the end of the file and on a read error, so a damaged
  // file gives a shorter string and no message.
  while (packet && av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == 0) {
      // The times go in as text ahead of the data, so a packet with the right bytes at the wrong
      // time still makes the strings differ. The data is appended with its length because it may
      // contain zero bytes.
      all += std::to_string(packet->pts) + "/" + std::to_string(packet->dts) + ":";
      all.append(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
    }
    // Each packet read holds a reference to its data, whichever stream it belongs to, so this
    // stands outside the stream test.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return all;
}

// Frames converted ahead on other threads, with a repeat between them, write the very stream
// that frames handed over as they are write; image writers take frames only as they are.
TEST(FrameWriter, FramesConvertedAheadWriteTheSameFile) {
  struct Case {
    const char* file;
    int depth;
    bool lossless;
    bool argb;
    int32_t rotation;
  };
  const Case cases[] = {
      {"ffv1.mkv", 8, true, true, 0},   {"ffv1f.mkv", 32, true, true, 0},
      {"h264.mp4", 8, false, true, 0},  {"h264_10.mp4", 16, false, false, 0},
      {"turned.mp4", 8, false, true, 90}, {"prores.mov", 16, false, true, 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriterOptions o;
    o.width = 64;
    o.height = 48;
    o.depth = c.depth;
    o.lossless = c.lossless;
    o.argb = c.argb;
    o.rotation = c.rotation;
    o.threads = 1;
    std::vector<HostFrame> frames;
    for (int n = 0; n < 4; ++n) frames.push_back(MakeHostFrame(c.depth, o.width, o.height, n, false));
    std::string error;
    // Two writers with the same options run side by side: this one gets the raw frames, the other
    // gets pictures made beforehand by its own Convert.
    auto asTheyAre = OpenFrameWriter(dir / (std::string("a_") + c.file), o, error);
    ASSERT_TRUE(asTheyAre) << error;
    auto converted = OpenFrameWriter(dir / (std::string("b_") + c.file), o, error);
    ASSERT_TRUE(converted) << error;
    // Sized before any thread starts. Each thread then fills only its own slot, and the vector
    // never moves while threads write to it; `errors` follows the same rule.
    std::vector<std::unique_ptr<FrameWriter::Picture>> pictures(frames.size());
    std::vector<std::thread> threads;
    std::vector<std::string> errors(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      // All four conversions may run at once on the one writer. The index is captured by value,
      // since the loop variable has moved on by the time a thread uses it.
      threads.emplace_back([&, i] { pictures[i] = converted->Convert(frames[i].bytes.data(), frames[i].rowBytes, errors[i]); });
    }
    // Every conversion has to be finished before the loop below reads the pictures and hands them
    // over in frame order.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(pictures[i]) << errors[i];
      ASSERT_TRUE(asTheyAre->WriteFrame(frames[i].bytes.data(), frames[i].rowBytes, error)) << error;
      ASSERT_TRUE(converted->WritePicture(std::move(pictures[i]), error)) << error;
      // A repeat after the second frame goes to both writers while pictures 2 and 3 are already
      // converted. It must show frame 1 again, and it brings the count to 4 + 1 = 5.
      if (i == 1) {
        ASSERT_TRUE(asTheyAre->WriteFrame(nullptr, 0, error)) << error;
        ASSERT_TRUE(converted->WriteFrame(nullptr, 0, error)) << error;
      }
    }
    ASSERT_TRUE(asTheyAre->Finish(error)) << error;
    ASSERT_TRUE(converted->Finish(error)) << error;
    EXPECT_EQ(converted->FramesWritten(), 5);
    const std::string a = Packets(dir / (std::string("a_") + c.file));
    // Rules out two empty strings, which Packets gives for unreadable files and which would pass
    // the comparison below.
    EXPECT_GT(a.size(), 1000u);
    // Compared as a bool so that a mismatch does not print the raw packet data.
    EXPECT_TRUE(a == Packets(dir / (std::string("b_") + c.file)));
  }
  WriterOptions o;
  o.width = 8;
  o.height = 8;
  std::string error;
  auto images = OpenFrameWriter(dir / "p_%04d.png", o, error);
  ASSERT_TRUE(images) << error;
  const HostFrame f = MakeHostFrame(8, 8, 8, 0, false);
  // An image writer must refuse to convert ahead and return no picture.
  EXPECT_FALSE(images->Convert(f.bytes.data(), f.rowBytes, error));
}

// Checks size and frame count only, not the samples. 23 x 15 must come back as it is, not rounded
// to an even size for the sake of the coding.
TEST(FrameWriter, OddSizesAndOneFrame) {
  ScratchDir dir;
  for (const char* file : {"odd.mp4", "odd10.mp4", "odd.mkv", "one.png"}) {
    SCOPED_TRACE(file);
    WriterOptions o;
    o.width = 23;
    o.height = 15;
    o.depth = std::string(file) == "odd10.mp4" ? 16 : 8;
    // A .png name without a number pattern holds a single image, so it gets one frame where the
    // videos get three.
    const int count = std::string(file).ends_with(".png") ? 1 : 3;
    std::vector<HostFrame> frames;
    for (int n = 0; n < count; ++n) frames.push_back(MakeHostFrame(o.depth, 23, 15, n, true));
    std::string error;
    ASSERT_TRUE(WriteClip(dir / file, o, frames, error)) << error;
    std::unique_ptr<Footage> f = OpenFootage(dir / file, {}, error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->Width(), 23);
    EXPECT_EQ(f->Height(), 15);
    EXPECT_EQ(f->FrameCount(), count);
  }
}

// Every width a ProRes writer takes comes back in its own colours; FFmpeg's ProRes 422 encoder
// garbles the last columns of widths of 16n+1 (found by writing each width from 1 to 69 and
// reading it back), which are refused before anything is written. ProRes 4444 takes any size.
TEST(FrameWriter, ProResWritesEveryWidthItTakesInItsOwnColours) {
  ScratchDir dir;
  for (const char* codec : {"prores", "prores4444"}) {
    for (int width = 1; width <= 50; ++width) {
      for (int height : {1, 3}) {
        SCOPED_TRACE(std::string(codec) + " " + std::to_string(width) + "x" + std::to_string(height));
        WriterOptions o;
        o.width = width;
        o.height = height;
        o.codec = codec;
        o.overwrite = true;
        const HostFrame frame = MakeHostFrame(8, width, height, 0, true);
        std::string error;
        // Within 1 to 50 this holds for the widths 1, 17, 33 and 49, and only for the 422 codec.
        const bool garbled = std::string(codec) == "prores" && width % 16 == 1;
        // Failure is right only for a garbled width, and then the error must name the rule and no
        // file may be left. Any other failure is reported with its error text.
        if (!WriteClip(dir / "p.mov", o, {frame}, error)) {
          EXPECT_TRUE(garbled) << error;
          EXPECT_NE(error.find("16n+1"), std::string::npos) << error;
          EXPECT_FALSE(std::filesystem::exists(dir / "p.mov"));
          continue;
        }
        EXPECT_FALSE(garbled) << "written";
        std::unique_ptr<Footage> f = OpenFootage(dir / "p.mov", {}, error);
        ASSERT_TRUE(f) << error;
        const auto got = testing::Unpacked(f->Frame(0, error));
        ASSERT_TRUE(got) << error;
        double worst = 0;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
              // Back to 8-bit levels, the scale of the 8-bit input, so the limit of 8 below is in
              // levels too.
              const double v = got->rgba16[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)] / 257.0;
              worst = std::max(worst, std::fabs(v - frame.At(x, y, c)));
            }
        EXPECT_LE(worst, 8.0);
        // The next width uses the same name, and when it is refused the test expects no file
        // there. Without this, the file of width 16 would make width 17 fail.
        std::filesystem::remove(dir / "p.mov");
      }
    }
  }
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // A directory iterator gives names in no set order, so they are sorted before tests compare them
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FrameWriter, SequenceKeepsItsFirstNumber) {
  ScratchDir dir;
  WriterOptions o;
  o.width = 8;
  o.height = 8;
  // The first image takes this number and the later ones count on from it, so three frames end at
  // 1003.
  o.firstNumber = 1001;
  std::vector<HostFrame> frames(3, MakeHostFrame(8, 8, 8, 0, false));
  std::string error;
  ASSERT_TRUE(WriteClip(dir / "slice_%04d.png", o, frames, error)) << error;
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"slice_1001.png", "slice_1002.png", "slice_1003.png"}));
}

TEST(FrameWriter, UnfinishedOutputLeavesNothingPartial) {
  ScratchDir dir;
  WriterOptions o;
  o.width = 16;
  o.height = 16;
  const HostFrame frame = MakeHostFrame(8, 16, 16, 0, true);
  std::string error;
  for (const char* file : {"gone.mp4", "gone.mkv"}) {
    auto w = OpenFrameWriter(dir / file, o, error);
    ASSERT_TRUE(w) << error;
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(w->WriteFrame(frame.bytes.data(), frame.rowBytes, error));
    EXPECT_FALSE(Listing(dir.path()).empty());  // the temporary file exists meanwhile
    // Destroying the writer without Finish must remove its temporary file, leaving the folder as
    // empty as before.
    w.reset();
    EXPECT_TRUE(Listing(dir.path()).empty()) << file;
  }
  // Completed image files stay; no partial ones.
  auto w = OpenFrameWriter(dir / "keep_%02d.png", o, error);
  ASSERT_TRUE(w) << error;
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(w->WriteFrame(frame.bytes.data(), frame.rowBytes, error));
  // Finish is not called here either, but each image was complete once its WriteFrame returned, so
  // both stay.
  w.reset();
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"keep_00.png", "keep_01.png"}));
  // A frame with rows shorter than the width fails the writer and its file disappears.
  w = OpenFrameWriter(dir / "short.mp4", o, error);
  ASSERT_TRUE(w) << error;
  // A row of 16 RGBA pixels at 8 bits needs 64 bytes, so a stride of 16 must be refused.
  EXPECT_FALSE(w->WriteFrame(frame.bytes.data(), 16, error));
  EXPECT_FALSE(error.empty());
  // A failed frame is final: Finish may not turn what was written before it into a result.
  EXPECT_FALSE(w->Finish(error));
  w.reset();
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"keep_00.png", "keep_01.png"}));
}

TEST(FrameWriter, ExistingOutputsAndTheInputAreProtected) {
  ScratchDir dir;
  ASSERT_TRUE(testing::Ffmpeg(testing::CodeSource(16, 16, "24") + " -frames:v 3 " + dir / "in.mp4"));
  ASSERT_TRUE(testing::Ffmpeg(testing::CodeSource(16, 16, "24") + " -frames:v 3 -start_number 0 " + dir / "in_%03d.png"));
  // The link has another name but leads to the input, so comparing path strings would not be
  // enough to protect it.
  std::filesystem::create_symlink(dir / "in.mp4", dir / "link.mp4");
  std::filesystem::copy_file(dir / "in.mp4", dir / "old.mp4");
  const auto before = std::filesystem::file_size(dir / "in.mp4");
  WriterOptions o;
  o.width = 16;
  o.height = 16;
  const HostFrame frame = MakeHostFrame(8, 16, 16, 0, true);

  // The cases that aim at the input set `overwrite`, so the refusal has to come from guarding the
  // input and not merely from a file being there. The spelling with "./" gets past the check at
  // open and is stopped at its first frame.
  struct Case {
    std::string out;
    std::string input;
    bool overwrite;
    bool opens;  // else refused at open; image files are checked per frame
    bool writes;
  } cases[] = {
      {dir / "in.mp4", dir / "in.mp4", true, false, false},
      {dir / "link.mp4", dir / "in.mp4", true, false, false},
      {dir / "in_%03d.png", dir / "in_%03d.png", true, false, false},
      {dir / "./in_%03d.png", dir / "in_%03d.png", true, true, false},
      {dir / "in_002.png", dir / "in_%03d.png", true, false, false},
      {dir / "old.mp4", dir / "in.mp4", false, false, false},
      {dir / "old.mp4", dir / "in.mp4", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The options are shared by all cases, so both fields that vary are set again each time.
    o.overwrite = c.overwrite;
    o.inputPath = c.input;
    std::string error;
    auto w = OpenFrameWriter(c.out, o, error);
    EXPECT_EQ(bool(w), c.opens) << error;
    if (!w) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    const bool wrote = w->WriteFrame(frame.bytes.data(), frame.rowBytes, error) && w->Finish(error);
    EXPECT_EQ(wrote, c.writes) << error;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "in.mp4"), before);
  std::string error;
  EXPECT_TRUE(OpenFootage(dir / "in_%03d.png", {}, error)) << error;
}

// With the number of frames known, a name in the way is refused when the writer opens, before
// a single file is written.
TEST(FrameWriter, EveryNameIsCheckedBeforeAnythingIsWritten) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "s_03.png");
  std::ofstream(dir / "t_02.png") << "an earlier frame";
  std::ofstream(dir / "keep.png") << "an earlier image";
  // A named pipe is no regular file, and opening one for writing normally waits for a reader, so
  // it must be refused by a check made before it is opened.
  ASSERT_EQ(mkfifo((dir / "pipe.mkv").c_str(), 0600), 0);
  const auto before = Listing(dir.path());
  struct Case {
    const char* file;
    bool overwrite;
    const char* names;
  } cases[] = {
      {"keep.png", true, "keep.png holds a single image"},
      {"s_%02d.png", true, "s_03.png is a folder"},
      {"t_%02d.png", false, "t_02.png already exists"},
      {"pipe.mkv", true, "pipe.mkv is a named pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriterOptions o;
    o.width = 8;
    o.height = 8;
    o.overwrite = c.overwrite;
    // Five frames give the numbers 00 to 04, which take in the folder at 03 and the old file at
    // 02. It also makes keep.png, a single image, too small for the request.
    o.frameCount = 5;
    std::string error;
    EXPECT_FALSE(OpenFrameWriter(dir / c.file, o, error));
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    EXPECT_EQ(Listing(dir.path()), before);
  }
  // The text "an earlier image" is 16 bytes long, so the old file is untouched although its case
  // allowed overwriting.
  EXPECT_EQ(std::filesystem::file_size(dir / "keep.png"), 16u);
}

// Another run puts a file at an output name while this one writes: without `overwrite` it is
// left as it is and nothing of this run stays; with it, this run's file replaces it.
TEST(FrameWriter, AFileThatAppearsMeanwhileIsReplacedOnlyWhenAsked) {
  const HostFrame frame = MakeHostFrame(8, 16, 16, 0, true);
  struct Case {
    const char* file;
    const char* appears;  // after the first frame
    std::vector<std::string> written;
  } cases[] = {
      {"v.mkv", "v.mkv", {"v.mkv"}},
      {"s_%02d.png", "s_01.png", {"s_00.png", "s_01.png", "s_02.png"}},
  };
  for (const Case& c : cases) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (overwrite ? " with overwrite" : ""));
      ScratchDir dir;
      WriterOptions o;
      o.width = 16;
      o.height = 16;
      o.overwrite = overwrite;
      o.frameCount = 3;
      std::string error;
      auto w = OpenFrameWriter(dir / c.file, o, error);
      ASSERT_TRUE(w) << error;
      ASSERT_TRUE(w->WriteFrame(frame.bytes.data(), frame.rowBytes, error)) << error;
      // Stands in for the other run. The text is 13 bytes long, and the checks below use that size
      // to tell whose file is at the name.
      std::ofstream(dir / c.appears) << "another run's";
      bool ok = true;
      // Stops at the first failure, so `error` still holds the message of the call that noticed
      // the file.
      for (int n = 1; n < 3 && ok; ++n) ok = w->WriteFrame(frame.bytes.data(), frame.rowBytes, error);
      ok = ok && w->Finish(error);
      // Destroyed before the folder is listed, because an unfinished writer removes its leftovers
      // only then.
      w.reset();
      EXPECT_EQ(ok, overwrite) << error;
      if (overwrite) {
        EXPECT_EQ(Listing(dir.path()), c.written);
        EXPECT_GT(std::filesystem::file_size(dir / c.appears), 13u);
      } else {
        EXPECT_NE(error.find(std::string(c.appears) + " appeared"), std::string::npos) << error;
        // s_00.png, which this run had completed, must be gone too, unlike the images that stay
        // when a writer is simply dropped.
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{c.appears});
        EXPECT_EQ(std::filesystem::file_size(dir / c.appears), 13u);
      }
    }
  }
}

// A frame that failed shows the one before: the writer encodes its last picture again, for
// video and for images, and refuses when there is none.
TEST(FrameWriter, ANullFrameRepeatsTheFrameBefore) {
  ScratchDir dir;
  for (const char* file : {"repeat.mkv", "r_%04d.png"}) {
    SCOPED_TRACE(file);
    WriterOptions o;
    o.width = 32;
    o.height = 16;
    // Lossless coding lets the repeated frames be compared for exact equality after decoding.
    o.lossless = true;
    o.threads = 1;
    const HostFrame a = MakeHostFrame(8, 32, 16, 1, false), b = MakeHostFrame(8, 32, 16, 2, false);
    std::string error;
    std::unique_ptr<FrameWriter> w = OpenFrameWriter(dir / file, o, error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(w->WriteFrame(a.bytes.data(), a.rowBytes, error)) << error;
    ASSERT_TRUE(w->WriteFrame(nullptr, 0, error)) << error;
    ASSERT_TRUE(w->WriteFrame(b.bytes.data(), b.rowBytes, error)) << error;
    ASSERT_TRUE(w->WriteFrame(nullptr, 0, error)) << error;
    ASSERT_TRUE(w->Finish(error)) << error;
    EXPECT_EQ(w->FramesWritten(), 4);

    std::unique_ptr<Footage> f = OpenFootage(dir / file, {}, error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->FrameCount(), 4);
    std::vector<std::vector<uint16_t>> got;
    for (int n = 0; n < 4; ++n) {
      auto frame = testing::Unpacked(f->Frame(n, error));
      ASSERT_TRUE(frame) << error;
      got.push_back(frame->rgba16);
    }
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[3], got[2]);
    // Without this check a writer that repeated its first picture throughout would pass the two
    // comparisons above.
    EXPECT_NE(got[2], got[0]);
    EXPECT_EQ(got[0][0], Expected16(a, a.At(0, 0, 0)));
  }
  WriterOptions o;
  o.width = 32;
  o.height = 16;
  std::string error;
  std::unique_ptr<FrameWriter> w = OpenFrameWriter(dir / "first.mp4", o, error);
  ASSERT_TRUE(w) << error;
  // Nothing has been written yet, so there is no picture to repeat and the call must fail with a
  // clear message.
  EXPECT_FALSE(w->WriteFrame(nullptr, 0, error));
  EXPECT_NE(error.find("no frame was written before"), std::string::npos) << error;
}

TEST(FrameWriter, BadRequestsAreRefused) {
  ScratchDir dir;
  // Each case has one thing wrong: a width of 0, a depth of 12, a zero rate, an extension that is
  // not taken (.avi, .jpg), lossless MP4 at 16 bits, or a folder that does not exist.
  struct Case {
    const char* file;
    int width, height, depth;
    Rational rate;
    bool lossless;
  } cases[] = {
      {"a.mp4", 0, 16, 8, {24, 1}, false},   {"a.mp4", 16, 16, 12, {24, 1}, false},
      {"a.mp4", 16, 16, 8, {0, 1}, false},   {"a.avi", 16, 16, 8, {24, 1}, false},
      {"a.mp4", 16, 16, 16, {24, 1}, true},  {"a_%d.jpg", 16, 16, 8, {24, 1}, false},
      {"no/such/dir/a.mp4", 16, 16, 8, {24, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriterOptions o;
    o.width = c.width;
    o.height = c.height;
    o.depth = c.depth;
    o.rate = c.rate;
    o.lossless = c.lossless;
    std::string error;
    EXPECT_FALSE(OpenFrameWriter(dir / c.file, o, error));
    EXPECT_FALSE(error.empty());
  }
  // No refused request may leave a file behind, nor may the missing folders of the last case have
  // been created.
  EXPECT_TRUE(Listing(dir.path()).empty());
}

}  // namespace
}  // namespace velmo
