// Footage that is missing, damaged or unusual: a clear error at open, or a null frame with a
// reason, and never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include <iterator>

#include "core/stand_in_footage.h"
#include "footage/av_handles.h"
#include "footage/open_footage.h"
#include "footage_fixture.h"

namespace velmo {
namespace {

using testing::CodeSource;
using testing::Ffmpeg;
using testing::FrameCode;
using testing::ScratchDir;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the first `fraction` of a file.
void Truncate(const std::string& path, double fraction) {
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, uintmax_t(double(size) * fraction));
}

// Byte offset and size of video packet `n` (in file order).
std::pair<int64_t, int> PacketPlace(const std::string& path, int n) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {-1, 0};
  av::Input input(raw);
  av::Packet p = av::MakePacket();
  for (int i = 0; av_read_frame(raw, p.get()) >= 0; ++i) {
    const std::pair<int64_t, int> place{p->pos, p->size};
    av_packet_unref(p.get());
    if (i == n) return place;
  }
  return {-1, 0};
}

TEST(FootageErrors, UnreadableInputFailsAtOpenWithOneLine) {
  ScratchDir dir;
  WriteText(dir / "notes.mp4", "these are notes, not a video\n");
  WriteText(dir / "notes.png", "not a picture either\n");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:s=16x16:r=24 -frames:v 0 -c:v libx264 " +
                     dir / "empty.mp4"));
  // Index at the end: cut off, the file has no index at all.
  ASSERT_TRUE(Ffmpeg(CodeSource(32, 32, "24") + " -frames:v 30 -c:v libx264 " + dir / "cut.mp4"));
  Truncate(dir / "cut.mp4", 0.5);
  for (int n : {1, 2, 4}) WriteText(dir / ("gap_" + std::to_string(n) + ".png"), "");
  ASSERT_TRUE(Ffmpeg(CodeSource(8, 8, "24") + " -frames:v 5 -start_number 1 " + dir / "hole_%02d.png"));
  std::filesystem::remove(dir / "hole_03.png");

  struct Case {
    std::string path;
    std::string mention;  // text the error must contain
  } cases[] = {
      {dir / "missing.mp4", "missing.mp4"},
      {dir / "missing_%04d.png", "missing_%04d.png"},
      {dir / "notes.mp4", "notes.mp4"},
      {dir / "notes.png", "notes.png"},
      {dir / "empty.mp4", "empty.mp4"},
      {dir / "cut.mp4", "cut.mp4"},
      {dir / "hole_%02d.png", "hole_03.png"},
      {dir / "bad_%d_%d.png", "bad_%d_%d.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(OpenFootage(c.path, {}, error));
    EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(FootageErrors, TruncatedVideoKeepsWhatItCanDecode) {
  ScratchDir dir;
  const std::string path = dir / "front.mp4";
  // Index at the front: the index outlives the cut, the frames after it do not.
  ASSERT_TRUE(Ffmpeg(CodeSource(64, 48, "24") + " -frames:v 60 -c:v libx264 -movflags +faststart " +
                     path));
  Truncate(path, 0.6);
  std::string error;
  std::unique_ptr<Footage> f = OpenFootage(path, {}, error);
  ASSERT_TRUE(f) << error;
  EXPECT_GT(f->FrameCount(), 5);
  EXPECT_LT(f->FrameCount(), 60);
  int good = 0;
  for (int32_t i = f->FrameCount() - 1; i >= 0; --i) {
    error.clear();
    auto frame = f->Frame(i, error);
    if (frame)
      good += FrameCode(*frame) == i % 64;
    else
      EXPECT_FALSE(error.empty());
  }
  EXPECT_GE(good, f->FrameCount() - 3);
}

// A file cut short declares more frames than it holds: those are counted as cut off, by the
// container's frame count (MP4), by the video's own stated end (Matroska, sound or not) or by
// the file's duration against where every stream stops (FLV), all at their own rate. Whole
// files of every kind declare none missing, and are read as stored.
TEST(FootageErrors, FramesCutOffAreCountedAndWholeFilesLoseNone) {
  ScratchDir dir;
  // Sound as long as the video, two such streams, and one that outlasts the video.
  const std::string sound = " -f lavfi -i sine=d=2.5";
  const std::string twoSounds = " -f lavfi -i sine=d=2.5 -f lavfi -i sine=f=880:d=2.5 -map 0 -map 1 -map 2";
  struct Case {
    std::string file;
    std::string sound;  // inputs besides the pictures
    std::string codec;
    double keep;  // the share of the file kept; 1 for the whole file
  } cases[] = {
      {"front.mp4", "", "-c:v libx264 -movflags +faststart", 0.7},
      {"cut.mkv", "", "-c:v libx264", 0.7},
      {"whole.mp4", "", "-c:v libx264", 1},
      {"whole.mkv", "", "-c:v libx264", 1},
      {"ntsc.mkv", "", "-c:v libx264 -r 24000/1001", 1},
      {"whole.mov", "", "-c:v png", 1},
      {"whole.avi", "", "-c:v mpeg4", 1},
      {"sound.mkv", " -f lavfi -i sine=d=3", "-c:v ffv1 -c:a flac", 1},
      {"sound_cut.mkv", sound, "-c:v libx264 -c:a aac", 0.5},
      {"sounds_cut.mkv", twoSounds, "-c:v libx264 -c:a flac", 0.6},
      {"sound_cut.mp4", sound, "-c:v libx264 -c:a aac -movflags +faststart", 0.6},
      {"sound_whole.flv", sound, "-c:v flv1 -c:a aac", 1},
      {"sound_cut.flv", sound, "-c:v flv1 -c:a aac", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    ASSERT_TRUE(Ffmpeg(CodeSource(64, 48, "24") + c.sound + " -frames:v 60 " + c.codec + " " + path));
    if (c.keep < 1) Truncate(path, c.keep);
    std::string error;
    FootageNotes notes;
    std::unique_ptr<Footage> f = OpenFootage(path, {}, error, &notes);
    ASSERT_TRUE(f) << error;
    EXPECT_FALSE(notes.variableRate);
    EXPECT_NEAR(f->FrameRate().value(), 24.0, 0.05);
    if (c.keep == 1) {
      EXPECT_EQ(notes.cutOff, 0);
      EXPECT_EQ(f->FrameCount(), 60);
    } else {
      EXPECT_LT(f->FrameCount(), 50);
      // The duration counts whole frames, to within the last one's rounding.
      EXPECT_NEAR(double(f->FrameCount() + notes.cutOff), 60.0, 1.0);
    }
  }
}

// H.264 with B-frames copied into AVI gets a time base of half frames, in which the AVI states
// its length and so its average rate: the file is whole and plays at 24 fps.
TEST(FootageErrors, AnAviOfBFramesIsReadWholeAtItsFrameRate) {
  ScratchDir dir;
  const std::string mp4 = dir / "b.mp4", avi = dir / "b.avi";
  ASSERT_TRUE(Ffmpeg(CodeSource(64, 48, "24") + " -frames:v 60 -c:v libx264 -bf 3 " + mp4));
  ASSERT_TRUE(Ffmpeg("-i " + mp4 + " -c copy " + avi));
  std::string error;
  FootageNotes notes;
  std::unique_ptr<Footage> f = OpenFootage(avi, {}, error, &notes);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(notes.cutOff, 0);
  EXPECT_EQ(f->FrameRate().num, 24);
  EXPECT_EQ(f->FrameRate().den, 1);
  ASSERT_EQ(f->FrameCount(), 60);
  for (int32_t i : {0, 1, 2, 31, 59}) {
    auto frame = f->Frame(i, error);
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(FrameCode(*frame), i);
  }
}

TEST(FootageErrors, CorruptFrameInTheMiddleFailsAlone) {
  ScratchDir dir;
  const std::string path = dir / "intra.mov";
  ASSERT_TRUE(Ffmpeg(CodeSource(40, 30, "24") + " -frames:v 12 -c:v png " + path));
  const auto [pos, size] = PacketPlace(path, 5);
  ASSERT_GT(pos, 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(pos + size / 3);
    const std::string garbage(size_t(size / 3), '\xA5');
    file.write(garbage.data(), std::streamsize(garbage.size()));
  }
  std::string error;
  std::unique_ptr<Footage> f = OpenFootage(path, {}, error);
  ASSERT_TRUE(f) << error;
  ASSERT_EQ(f->FrameCount(), 12);
  for (int32_t i : {11, 5, 0, 4, 5, 6, 7}) {
    error.clear();
    auto frame = f->Frame(i, error);
    if (i == 5) {
      EXPECT_FALSE(frame);
      EXPECT_NE(error.find("frame 5"), std::string::npos) << error;
    } else {
      ASSERT_TRUE(frame) << i << ": " << error;
      EXPECT_EQ(FrameCode(*frame), i);
    }
  }
}

TEST(FootageErrors, TinyOddAndSingleFrameVideos) {
  ScratchDir dir;
  struct Case {
    const char* file;
    int width, height, frames;
    const char* codec;
  } cases[] = {
      {"one.mp4", 64, 48, 1, "-c:v libx264 -pix_fmt yuv420p"},
      {"dot.mkv", 1, 1, 5, "-c:v ffv1 -pix_fmt yuv444p"},
      {"odd.mkv", 33, 17, 6, "-c:v ffv1 -pix_fmt yuv420p"},
      {"odd444.mp4", 31, 19, 6, "-c:v libx264 -pix_fmt yuv444p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    ASSERT_TRUE(Ffmpeg(CodeSource(c.width, c.height, "24") + " -frames:v " +
                       std::to_string(c.frames) + " " + c.codec + " " + path));
    std::string error;
    std::unique_ptr<Footage> f = OpenFootage(path, {}, error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->Width(), c.width);
    EXPECT_EQ(f->Height(), c.height);
    ASSERT_EQ(f->FrameCount(), c.frames);
    EXPECT_GT(f->FrameRate().value(), 0.0);
    for (int32_t i = c.frames - 1; i >= 0; --i) {
      auto frame = f->Frame(i, error);
      ASSERT_TRUE(frame) << error;
      EXPECT_EQ(frame->width, c.width);
      EXPECT_EQ(frame->Rgba16().size(), size_t(c.width) * size_t(c.height) * 4);
      EXPECT_EQ(FrameCode(*frame), i);
    }
    for (int32_t outside : {-1, c.frames}) {
      error.clear();
      EXPECT_FALSE(f->Frame(outside, error));
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(FootageErrors, SequenceFrameOfAnotherSizeFailsAlone) {
  ScratchDir dir;
  ASSERT_TRUE(Ffmpeg(CodeSource(8, 8, "24") + " -frames:v 4 " + dir / "mix_%d.png"));
  ASSERT_TRUE(Ffmpeg(CodeSource(6, 6, "24") + " -frames:v 1 -start_number 3 " + dir / "mix_%d.png"));
  std::string error;
  std::unique_ptr<Footage> f = OpenFootage(dir / "mix_%d.png", {}, error);
  ASSERT_TRUE(f) << error;
  ASSERT_EQ(f->FrameCount(), 4);
  EXPECT_TRUE(f->Frame(1, error)) << error;
  EXPECT_FALSE(f->Frame(2, error));
  EXPECT_NE(error.find("mix_3.png"), std::string::npos) << error;
  EXPECT_TRUE(f->Frame(3, error)) << error;
}

#if !defined(__SANITIZE_ADDRESS__)
// The process's address space now, from the kernel.
uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// Reads a 1080p clip with the address space allowed to grow by a little more at each step: wherever memory runs out (the decoder's
// threads, its pictures, the pixels), the reason says so, and no frame is taken for damaged.
// In a process of its own each, as the limit cannot be lifted. (The sanitizer's shadow memory
// needs terabytes of address space, so this runs in the plain build only.)
// In a process of its own: opens `path` on 8 decoder threads with the address space allowed to
// grow by `megabytes`, reads every frame in an order that seeks, and writes into `result`
// "whole", or why it could not.
[[noreturn]] void ReadUnderLimit(const std::string& path, int megabytes, const std::string& result) {
  const uint64_t limit = AddressSpaceInUse() + (uint64_t(megabytes) << 20);
  const rlimit r{rlim_t(limit), rlim_t(limit)};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
  std::string error;
  FootageOptions options;
  options.threads = 8;
  std::shared_ptr<Footage> opened = OpenFootage(path, options, error);
  if (opened) {
    StandInFootage footage(opened);
    for (int32_t i : {11, 0, 5, 6, 7, 1, 2, 3, 4, 8, 9, 10}) {
      if (!footage.Frame(i, error)) break;
    }
    if (!footage.Damaged().empty()) error = "damaged: " + footage.Damaged().begin()->second.reason;
  }
  std::ofstream(result) << (error.empty() ? "whole" : error);
  std::_Exit(0);
}

TEST(FootageErrors, MemoryThatRunsOutIsSaidSoAndNoFrameIsDamaged) {
  ScratchDir dir;
  const std::string path = dir / "hd.mp4";
  ASSERT_TRUE(Ffmpeg(CodeSource(1920, 1080, "24") + " -frames:v 12 -c:v libx264 -preset ultrafast -g 4 " + path));
  int ranOut = 0, whole = 0;
  for (const int megabytes : {8, 24, 48, 64, 96, 128, 160, 192, 256, 320, 512, 1024}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string result = dir / ("result_" + std::to_string(megabytes));
    EXPECT_EXIT(ReadUnderLimit(path, megabytes, result), ::testing::ExitedWithCode(0), "");
    std::ifstream in(result);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text == "whole") {
      ++whole;
      continue;
    }
    ++ranOut;
    EXPECT_TRUE(IsOutOfMemoryReason(text)) << text;
  }
  // The ladder reaches from too little to enough.
  EXPECT_GT(ranOut, 0);
  EXPECT_GT(whole, 0);
}
#endif

}  // namespace
}  // namespace velmo
