// The thumbnail store: what is put is read back, from a scratch file of the temporary folder
// that nobody else can open and that goes with the store, or from memory without one; a frame
// the file loses or damages is rendered again (and only then), never read back wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/frame_sampler.h"
#include "analysis/thumbnail_store.h"
#include "support/temp_dir.h"

using namespace speed;

namespace {

GrayThumbnail GrayOf(int32_t frame) {
  GrayThumbnail g(kGraySize);
  for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(i * 7 + size_t(frame) * 13);
  return g;
}
ColorThumbnail ColorOf(int32_t frame) {
  ColorThumbnail c(kColorSize);
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 3 + size_t(frame) * 29);
  return c;
}

// Renders frame i as GrayOf(i) and ColorOf(i), counting the renders.
class CountingSampler final : public FrameSampler {
 public:
  bool SampleFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) override {
    ++renders;
    if (fails) return false;
    gray = GrayOf(frame);
    color = ColorOf(frame);
    return true;
  }
  bool Aborted() override { return false; }
  int renders = 0;
  bool fails = false;
};

// A scratch file in memory with faults at one record, the one the write numbered `frame`
// (from 0) carries: reads of it fail or come back changed, or it is never written and,
// while armed, no write is (a full disk).
class FaultyFile final : public platform::ScratchFile {
 public:
  enum class Fault { None, ReadFails, ReadChanged, WriteFails };
  FaultyFile(Fault fault, int32_t frame) : fault_(fault), frame_(frame) {}
  bool WriteAt(uint64_t offset, const void* bytes, size_t size) override {
    const bool target = writes_++ == frame_;
    if (target) target_ = offset;
    if (fault_ == Fault::WriteFails && (target || armed_)) return false;
    if (bytes_.size() < offset + size) bytes_.resize(offset + size);
    std::memcpy(bytes_.data() + offset, bytes, size);
    return true;
  }
  bool ReadAt(uint64_t offset, void* bytes, size_t size) override {
    if (offset + size > bytes_.size() || (fault_ == Fault::ReadFails && Hits(offset) && armed_)) return false;
    std::memcpy(bytes, bytes_.data() + offset, size);
    if (fault_ == Fault::ReadChanged && Hits(offset) && armed_) static_cast<uint8_t*>(bytes)[size / 2] ^= 0x40;
    return true;
  }
  int32_t Writes() const { return writes_; }
  // Faults of reads start here: what was written until now was written well.
  void Arm() { armed_ = true; }
  // Once a frame was rendered and put again, the fault is over.
  void Disarm() { armed_ = false; }

 private:
  bool Hits(uint64_t offset) const { return offset == target_; }
  Fault fault_;
  int32_t frame_;
  int32_t writes_ = 0;
  uint64_t target_ = ~uint64_t(0);
  bool armed_ = false;
  std::vector<uint8_t> bytes_;
};

void Fill(ThumbnailStore& store, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) store.Put(i, GrayOf(i), ColorOf(i));
}

void ExpectFrames(ThumbnailStore& store, int32_t first, int32_t end, FrameSampler* sampler) {
  ThumbnailList gray, color;
  ASSERT_TRUE(store.Read(first, end, gray, color, sampler));
  ASSERT_EQ(gray.size(), size_t(end - first));
  for (int32_t i = first; i < end; ++i) {
    EXPECT_EQ(gray[size_t(i - first)], GrayOf(i)) << i;
    EXPECT_EQ(color[size_t(i - first)], ColorOf(i)) << i;
  }
}

TEST(ThumbnailStore, KeepsFramesInAScratchFileNobodyElseCanOpenAndThatGoesWithIt) {
  testing_support::TempDir tmp;
  {
    ThumbnailStore store(6, platform::ScratchFile::Create());
    ASSERT_TRUE(store.OnDisk());
    Fill(store, 6);
    ExpectFrames(store, 0, 6, nullptr);
    ExpectFrames(store, 2, 5, nullptr);
    GrayThumbnail one;
    ASSERT_TRUE(store.ReadGray(4, one, nullptr));
    EXPECT_EQ(one, GrayOf(4));
    EXPECT_TRUE(store.AllColorFull());
    EXPECT_EQ(store.Resampled(), 0);
#ifndef _WIN32
    // No name in the folder at all: nothing to open, nothing left after a crash.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
#endif
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(ThumbnailStore, WithoutATemporaryFolderThereIsNoScratchFileAndMemoryServes) {
  testing_support::TempDir tmp;
  testing_support::ScopedEnv missing(testing_support::kTempFolderVariable, tmp.File("missing"));
  EXPECT_EQ(platform::ScratchFile::Create(), nullptr);
  ThumbnailStore store(4, nullptr);
  EXPECT_FALSE(store.OnDisk());
  Fill(store, 4);
  ExpectFrames(store, 0, 4, nullptr);
}

TEST(ThumbnailStore, AFrameTheFileLosesIsRenderedAgainOnceNeverReadWrong) {
  using Fault = FaultyFile::Fault;
  struct Case {
    const char* what;
    Fault fault;
    int renders;      // when the frames are read with a sampler
    int rendersThen;  // ... and read again once the file reads well
  };
  const Case cases[] = {
      {"read fails", Fault::ReadFails, 1, 1},
      {"read comes back changed", Fault::ReadChanged, 1, 1},
      // A file that cannot take a frame (a full disk): rendered again at every read, never
      // held in memory instead.
      {"write fails", Fault::WriteFails, 1, 2},
      {"no fault", Fault::None, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = std::make_unique<FaultyFile>(c.fault, 3);
    FaultyFile* faults = file.get();
    ThumbnailStore store(6, std::move(file));
    Fill(store, 6);
    faults->Arm();
    // Without a way to render it again, a lost frame is a failed read, not a wrong picture.
    ThumbnailList gray, color;
    EXPECT_EQ(store.Read(0, 6, gray, color, nullptr), c.renders == 0);
    CountingSampler sampler;
    ExpectFrames(store, 0, 6, &sampler);
    EXPECT_EQ(sampler.renders, c.renders);
    faults->Disarm();
    ExpectFrames(store, 0, 6, &sampler);
    EXPECT_EQ(sampler.renders, c.rendersThen);
    EXPECT_EQ(store.Resampled(), c.rendersThen);
  }
  // A frame that can neither be read nor rendered fails the read.
  auto file = std::make_unique<FaultyFile>(Fault::ReadFails, 3);
  FaultyFile* faults = file.get();
  ThumbnailStore store(6, std::move(file));
  Fill(store, 6);
  faults->Arm();
  CountingSampler failing;
  failing.fails = true;
  ThumbnailList gray, color;
  EXPECT_FALSE(store.Read(0, 6, gray, color, &failing));
  EXPECT_EQ(failing.renders, 1);
}

TEST(ThumbnailStore, ARunOfFramesIsCodedSmallerAndWrittenInOneGo) {
  // Frames like a cel's: flat paint and soft gradients.
  auto grayOf = [](int32_t frame) {
    GrayThumbnail g(kGraySize);
    for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t((i % kGrayWidth) / 8 + size_t(frame));
    return g;
  };
  auto colorOf = [](int32_t frame) { return ColorThumbnail(kColorSize, uint8_t(90 + frame)); };
  ThumbnailList gray, color;
  for (int32_t i = 0; i < 5; ++i) {
    gray.push_back(grayOf(i));
    color.push_back(colorOf(i));
  }
  auto file = std::make_unique<FaultyFile>(FaultyFile::Fault::None, 0);
  FaultyFile* counted = file.get();
  ThumbnailStore store(5, std::move(file));
  store.PutRun(0, gray, color, 5);
  EXPECT_EQ(counted->Writes(), 1);
  EXPECT_GT(store.FileBytes(), 0u);
  EXPECT_LT(store.FileBytes(), 5 * kThumbnailBytesPerFrame / 10);
  ThumbnailList grayBack, colorBack;
  ASSERT_TRUE(store.Read(0, 5, grayBack, colorBack, nullptr));
  EXPECT_EQ(grayBack, gray);
  EXPECT_EQ(colorBack, color);
  // Frames past the source's end are not kept.
  store.PutRun(4, gray, color, 3);
  EXPECT_FALSE(store.ReadGray(5, grayBack[0], nullptr));
}

TEST(ThumbnailStore, ThumbnailsOfAnotherSizeAreKeptAsTheyAre) {
  testing_support::TempDir tmp;
  ThumbnailStore store(3, platform::ScratchFile::Create());
  store.Put(0, GrayOf(0), ColorOf(0));
  store.Put(1, GrayThumbnail(10, 5), ColorThumbnail());
  store.Put(2, GrayOf(2), ColorOf(2));
  ThumbnailList gray, color;
  ASSERT_TRUE(store.Read(0, 3, gray, color, nullptr));
  EXPECT_EQ(gray[1], GrayThumbnail(10, 5));
  EXPECT_TRUE(color[1].empty());
  EXPECT_EQ(gray[2], GrayOf(2));
  EXPECT_FALSE(store.AllColorFull());
  // Frames outside the source are never read.
  EXPECT_FALSE(store.ReadGray(3, gray[0], nullptr));
}

}  // namespace
