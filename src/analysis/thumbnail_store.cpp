#include "analysis/thumbnail_store.h"

#include <algorithm>
#include <cstring>

#include "analysis/frame_sampler.h"
#include "common/parallel.h"

namespace speed {

namespace {

// A checksum of a record eight bytes at a time (the record's size is a multiple of eight):
// reading a source's thumbnails back must cost little next to detecting on them.
static_assert(kThumbnailBytesPerFrame % 8 == 0);
uint64_t RecordSum(const uint8_t* record) {
  uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < kThumbnailBytesPerFrame; i += 8) {
    uint64_t word;
    std::memcpy(&word, record + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  }
  return hash;
}

uint64_t RecordAt(int32_t frame) { return uint64_t(frame) * kThumbnailBytesPerFrame; }

}  // namespace

ThumbnailStore::ThumbnailStore(int32_t frames, std::unique_ptr<platform::ScratchFile> file)
    : frames_(std::max(frames, 0)), file_(std::move(file)) {
  if (file_) {
    sums_.assign(size_t(frames_), 0);
    written_.assign(size_t(frames_), 0);
  }
}

void ThumbnailStore::Put(int32_t frame, const GrayThumbnail& gray, const ColorThumbnail& color) {
  if (frame < 0 || frame >= frames_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (color.size() != kColorSize) allColorFull_ = false;
  if (file_ && gray.size() == kGraySize && color.size() == kColorSize) {
    std::vector<uint8_t> record(kThumbnailBytesPerFrame);
    std::copy(gray.begin(), gray.end(), record.begin());
    std::copy(color.begin(), color.end(), record.begin() + std::ptrdiff_t(kGraySize));
    const bool written = file_->WriteAt(RecordAt(frame), record.data(), record.size());
    sums_[size_t(frame)] = RecordSum(record.data());
    written_[size_t(frame)] = written ? 1 : 0;
    kept_.erase(frame);
    // A frame the file could not take (a full disk) is rendered again when it is read: held
    // in memory instead, a long source would fill the memory the file was there to spare.
    return;
  }
  kept_[frame] = {gray, color};
}

bool ThumbnailStore::ReadKept(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kept_.find(frame);
    if (found != kept_.end()) {
      gray = found->second.first;
      color = found->second.second;
      return true;
    }
    if (!file_ || written_[size_t(frame)] == 0) return false;
  }
  std::vector<uint8_t> record(kThumbnailBytesPerFrame);
  if (!file_->ReadAt(RecordAt(frame), record.data(), record.size())) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (RecordSum(record.data()) != sums_[size_t(frame)]) return false;
  }
  gray.assign(record.begin(), record.begin() + std::ptrdiff_t(kGraySize));
  color.assign(record.begin() + std::ptrdiff_t(kGraySize), record.end());
  return true;
}

bool ThumbnailStore::ReadFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color, FrameSampler* sampler) {
  if (frame < 0 || frame >= frames_) return false;
  if (ReadKept(frame, gray, color)) return true;
  if (sampler == nullptr || !sampler->SampleFrame(frame, gray, color)) return false;
  Put(frame, gray, color);
  std::lock_guard<std::mutex> lock(mutex_);
  ++resampled_;
  return true;
}

bool ThumbnailStore::Read(int32_t first, int32_t end, ThumbnailList& gray, ThumbnailList& color,
                          FrameSampler* sampler) {
  first = std::max(first, 0);
  end = std::min(end, frames_);
  const size_t n = size_t(std::max(end - first, 0));
  gray.resize(n);
  color.resize(n);
  // Frames are read back in parallel; those that must be rendered again, one after another.
  std::vector<uint8_t> read(n, 0);
  RunParallel(0, int32_t(n), [&](int32_t k) {
    read[size_t(k)] = ReadKept(first + k, gray[size_t(k)], color[size_t(k)]) ? 1 : 0;
  });
  for (size_t k = 0; k < n; ++k) {
    if (read[k] == 0 && !ReadFrame(first + int32_t(k), gray[k], color[k], sampler)) return false;
  }
  return true;
}

bool ThumbnailStore::ReadGray(int32_t frame, GrayThumbnail& gray, FrameSampler* sampler) {
  ColorThumbnail color;
  return ReadFrame(frame, gray, color, sampler);
}

int64_t ThumbnailStore::Resampled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resampled_;
}

}  // namespace speed
