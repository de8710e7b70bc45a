// The thumbnails of one sampling of a source, kept out of the process's memory: in a scratch
// file of the temporary folder (only this user can open it; it goes with the store, and with
// the process), which the operating system pages as it likes. Each frame's record there is
// coded losslessly (EncodeThumbnails), about half the thumbnails' size, so that a film's file
// stays in the system's cache where the raw thumbnails would outgrow it. Each frame carries a
// checksum of its thumbnails kept in memory; a frame the file lost, damaged or could not take
// is rendered again when it is read, so the file's trouble costs time, never a different
// picture. Without a scratch file the store keeps the thumbnails in memory, as a whole
// source's always were.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "analysis/thumbnails.h"
#include "platform/platform.h"

namespace speed {

class FrameSampler;

class ThumbnailStore {
 public:
  // Room for `frames` frames in `file`; null keeps them in memory.
  ThumbnailStore(int32_t frames, std::unique_ptr<platform::ScratchFile> file);

  int32_t FrameCount() const { return frames_; }
  bool OnDisk() const { return file_ != nullptr; }

  // Keeps the thumbnails of frame `frame` (each frame once, as the sampling makes them).
  void Put(int32_t frame, const GrayThumbnail& gray, const ColorThumbnail& color);
  // Keeps frames [first, first + count), entry k of the lists for frame first + k: coded on
  // the parallel runner's threads and written in one go, so that coding keeps up with a
  // sampling that makes one frame after another.
  void PutRun(int32_t first, const ThumbnailList& gray, const ThumbnailList& color, size_t count);

  // The thumbnails of frames [first, end), replacing the lists' contents. A frame that cannot
  // be read back as it was put is rendered again by `sampler` (and kept again); false when it
  // cannot be (no sampler, or the render fails).
  bool Read(int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color, FrameSampler* sampler);
  // One frame's gray thumbnail, the same way.
  bool ReadGray(int32_t frame, GrayThumbnail& gray, FrameSampler* sampler);

  // True when every colour thumbnail put has its full size (detection uses colour only then).
  bool AllColorFull() const { return allColorFull_; }
  // Frames that had to be rendered again since the store was made.
  int64_t Resampled() const;
  // Bytes written to the scratch file so far.
  uint64_t FileBytes() const;

 private:
  bool ReadFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color, FrameSampler* sampler);
  bool ReadKept(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color);

  // Where a frame's coded record lies in the file; size 0 while it is not there.
  struct Record {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint64_t sum = 0;  // of the thumbnails the record codes
  };

  int32_t frames_;
  std::unique_ptr<platform::ScratchFile> file_;
  std::vector<Record> records_;
  uint64_t end_ = 0;  // records are appended; a frame put again leaves its old one unused
  // Frames kept in memory: all of them without a file, else those of an odd size.
  mutable std::mutex mutex_;
  std::map<int32_t, std::pair<GrayThumbnail, ColorThumbnail>> kept_;
  bool allColorFull_ = true;
  int64_t resampled_ = 0;
};

}  // namespace speed
