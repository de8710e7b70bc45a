/*
 * Keeps each frame's thumbnails as a coded record appended to a scratch file, or in a map in
 * memory when there is no file or the sizes are not the full ones. Reading tries the map, then the
 * file with a checksum test, and at last the sampler, whose result is stored again. Coding,
 * decoding and file reads run outside the mutex, which covers the index, the map, the append
 * position and the write itself.
 */
#include "analysis/thumbnail_store.h"

#include <algorithm>
#include <cstring>

#include "analysis/frame_sampler.h"
#include "analysis/thumbnail_codec.h"
#include "common/parallel.h"

namespace speed {

namespace {

// A checksum of a frame's thumbnails eight bytes at a time: reading a source's thumbnails back
// must cost little next to detecting on them.
static_assert(kGraySize % 8 == 0 && kColorSize % 8 == 0);
// Each step is reversible for a given word (the multiplier is odd), so a change confined to one
// word always changes the result.
uint64_t MixWords(uint64_t hash, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  }
  return hash;
}

uint64_t ThumbnailSum(const GrayThumbnail& gray, const ColorThumbnail& color) {
  return MixWords(MixWords(0x9E3779B97F4A7C15ull, gray.data(), kGraySize), color.data(), kColorSize);
}

bool FullSize(const GrayThumbnail& gray, const ColorThumbnail& color) {
  return gray.size() == kGraySize && color.size() == kColorSize;
}

}  // namespace

ThumbnailStore::ThumbnailStore(int32_t frames, std::unique_ptr<platform::ScratchFile> file)
    : frames_(std::max(frames, 0)), file_(std::move(file)) {
  // Without a file records_ stays empty, so it must not be indexed then.
  if (file_) records_.assign(size_t(frames_), Record{});
}

void ThumbnailStore::Put(int32_t frame, const GrayThumbnail& gray, const ColorThumbnail& color) {
  if (frame < 0 || frame >= frames_) return;
  PutRun(frame, ThumbnailList{gray}, ThumbnailList{color}, 1);
}

void ThumbnailStore::PutRun(int32_t first, const ThumbnailList& gray, const ThumbnailList& color, size_t count) {
  count = std::min({count, gray.size(), color.size()});
  // Computed in 64 bits so that first + k cannot overflow near the largest frame number.
  auto inside = [&](size_t k) { return first + int64_t(k) >= 0 && first + int64_t(k) < frames_; };
  auto coded = [&](size_t k) { return file_ && inside(k) && FullSize(gray[k], color[k]); };
  std::vector<std::vector<uint8_t>> records(count);
  std::vector<uint64_t> sums(count, 0);
  // Each index writes only its own entries of records and sums, so no lock is needed yet.
  RunParallel(0, int32_t(count), [&](int32_t k) {
    if (!coded(size_t(k))) return;
    records[size_t(k)] = EncodeThumbnails(gray[size_t(k)], color[size_t(k)]);
    sums[size_t(k)] = ThumbnailSum(gray[size_t(k)], color[size_t(k)]);
  });
  std::vector<uint8_t> run;
  for (const auto& record : records) run.insert(run.end(), record.begin(), record.end());

  std::lock_guard<std::mutex> lock(mutex_);
  // An empty run means no frame was coded, which includes a store without a file, so file_ is not
  // touched then.
  const bool written = !run.empty() && file_->WriteAt(end_, run.data(), run.size());
  // Offsets follow the order of the joined records: with end_ at 1000 and sizes 300 and 250, the
  // frames get 1000 and 1300, and end_ becomes 1550.
  uint64_t offset = end_;
  end_ += run.size();
  for (size_t k = 0; k < count; ++k) {
    if (!inside(k)) continue;
    const int32_t frame = first + int32_t(k);
    if (color[k].size() != kColorSize) allColorFull_ = false;
    if (!coded(k)) {
      kept_[frame] = {gray[k], color[k]};
      continue;
    }
    // A frame the file could not take (a full disk) is rendered again when it is read: held
    // in memory instead, a long source would fill the memory the file was there to spare.
    records_[size_t(frame)] = written ? Record{offset, uint32_t(records[k].size()), sums[k]} : Record{};
    offset += records[k].size();
    // Readers look in kept_ first, so an older copy there would hide the new record.
    kept_.erase(frame);
  }
}

// The frame must already be within range. On false the two thumbnails may hold partly decoded
// data.
bool ThumbnailStore::ReadKept(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color) {
  Record record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = kept_.find(frame);
    if (found != kept_.end()) {
      gray = found->second.first;
      color = found->second.second;
      return true;
    }
    if (!file_) return false;
    // Copied under the lock so that the slow file read can go on without it.
    record = records_[size_t(frame)];
  }
  if (record.size == 0) return false;
  std::vector<uint8_t> bytes(record.size);
  if (!file_->ReadAt(record.offset, bytes.data(), bytes.size())) return false;
  // Decoding rejects only a malformed record; a changed residual can still decode, and the
  // checksum catches that.
  return DecodeThumbnails(bytes.data(), bytes.size(), gray, color) && ThumbnailSum(gray, color) == record.sum;
}

bool ThumbnailStore::ReadFrame(int32_t frame, GrayThumbnail& gray, ColorThumbnail& color, FrameSampler* sampler) {
  if (frame < 0 || frame >= frames_) return false;
  if (ReadKept(frame, gray, color)) return true;
  if (sampler == nullptr || !sampler->SampleFrame(frame, gray, color)) return false;
  // Put takes the mutex itself, so it must come before the lock below or the thread would block on
  // itself.
  Put(frame, gray, color);
  std::lock_guard<std::mutex> lock(mutex_);
  ++resampled_;
  return true;
}

// The range is clipped to the store, so entry 0 belongs to frame max(first, 0): asking for [-2, 5)
// of 3 frames gives 3 entries. An empty range succeeds with empty lists.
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
    // One byte per frame, as threads setting packed bits would write to shared memory.
    read[size_t(k)] = ReadKept(first + k, gray[size_t(k)], color[size_t(k)]) ? 1 : 0;
  });
  for (size_t k = 0; k < n; ++k) {
    if (read[k] == 0 && !ReadFrame(first + int32_t(k), gray[k], color[k], sampler)) return false;
  }
  return true;
}

// The colour is read too, since the record and its checksum cover both thumbnails.
bool ThumbnailStore::ReadGray(int32_t frame, GrayThumbnail& gray, FrameSampler* sampler) {
  ColorThumbnail color;
  return ReadFrame(frame, gray, color, sampler);
}

int64_t ThumbnailStore::Resampled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resampled_;
}

// This is the append position, so records replaced by a later put still count.
uint64_t ThumbnailStore::FileBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

}  // namespace speed
